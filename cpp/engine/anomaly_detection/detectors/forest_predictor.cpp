/*
 * Loads, saves and evaluates a regression forest, and supplies the random parameter draws and the
 * choice of the fastest candidate. from_json establishes the structure that predict relies on:
 * equally long node arrays, child indices inside the tree and feature indices inside a row.
 * predict checks only the size of the table, so a model assembled by other means must keep those
 * rules itself.
 */
#include "engine/anomaly_detection/detectors/forest_predictor.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kFormat = "pellar-forest";
constexpr int kVersion = 1;

[[noreturn]] void foreign() { throw common::InvalidArgument("Not a forest model file of this format."); }

// Reads one node array, refusing a missing key, a value that is no array and any item that is no
// number.
template <class T>
std::vector<T> array_of(const json& tree, const char* key) {
  auto it = tree.find(key);
  if (it == tree.end() || !it->is_array()) foreign();
  std::vector<T> out;
  out.reserve(it->size());
  for (const json& item : *it) {
    if (!item.is_number()) foreign();
    out.push_back(item.get<T>());
  }
  return out;
}

}  // namespace

std::vector<double> ForestModel::predict(const std::vector<double>& matrix, std::size_t rows) const {
  const std::size_t width = feature_names.size();
  if (matrix.size() != rows * width) throw common::InvalidArgument("The table does not have one column per feature.");
  std::vector<double> out(rows, 0.0);
  for (const RegressionTree& tree : trees) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double* row = matrix.data() + r * width;
      std::int64_t node = 0;
      // A negative left child marks a leaf; the walk starts at node 0, the root.
      while (tree.children_left[node] >= 0) {
        // The narrowing to float can change the branch: 0.1 becomes about 0.1000000015, which is
        // above a threshold of 0.1 and goes right. A NaN also goes right, because the comparison
        // is false.
        const double x = static_cast<double>(static_cast<float>(row[tree.feature[node]]));
        node = x <= tree.threshold[node] ? tree.children_left[node] : tree.children_right[node];
      }
      out[r] += tree.value[node];
    }
  }
  const auto count = static_cast<double>(trees.size());
  // A model without trees keeps its zero predictions instead of dividing by zero.
  if (count > 0) {
    for (double& v : out) v /= count;
  }
  return out;
}

json ForestModel::to_json() const {
  json trees_json = json::array();
  for (const RegressionTree& tree : trees) {
    trees_json.push_back({{"children_left", tree.children_left},
                          {"children_right", tree.children_right},
                          {"feature", tree.feature},
                          {"threshold", tree.threshold},
                          {"value", tree.value}});
  }
  return {{"format", kFormat}, {"version", kVersion}, {"feature_names", feature_names}, {"trees", trees_json}};
}

ForestModel ForestModel::from_json(const json& value) {
  if (!value.is_object() || value.value("format", "") != kFormat || value.value("version", 0) != kVersion) foreign();
  ForestModel model;
  // value() returns a copy, which the reference keeps alive. A missing key yields null, which then
  // fails the array check.
  const json& names = value.value("feature_names", json());
  const json& trees = value.value("trees", json());
  if (!names.is_array() || !trees.is_array() || trees.empty()) foreign();
  for (const json& name : names) {
    if (!name.is_string()) foreign();
    model.feature_names.push_back(name.get<std::string>());
  }
  const auto width = static_cast<std::int64_t>(model.feature_names.size());
  for (const json& item : trees) {
    if (!item.is_object()) foreign();
    RegressionTree tree{array_of<std::int64_t>(item, "children_left"), array_of<std::int64_t>(item, "children_right"),
                        array_of<std::int64_t>(item, "feature"), array_of<double>(item, "threshold"),
                        array_of<double>(item, "value")};
    const std::size_t nodes = tree.children_left.size();
    if (nodes == 0 || tree.children_right.size() != nodes || tree.feature.size() != nodes ||
        tree.threshold.size() != nodes || tree.value.size() != nodes) {
      foreign();
    }
    const auto n = static_cast<std::int64_t>(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      const std::int64_t left = tree.children_left[i];
      const std::int64_t right = tree.children_right[i];
      if (left < 0) {
        // A node has two children or none; one with only a right child is refused.
        if (right >= 0) foreign();
        continue;
      }
      // Children come after their parent, so every walk ends.
      const auto self = static_cast<std::int64_t>(i);
      // In a tree of 5 nodes, node 2 may only point to 3 or 4. Indices that strictly increase rule
      // out cycles, and the upper bound keeps predict inside the arrays.
      if (left <= self || right <= self || left >= n || right >= n) foreign();
      // Only inner nodes are checked, since predict never reads the feature of a leaf.
      if (tree.feature[i] < 0 || tree.feature[i] >= width) foreign();
    }
    model.trees.push_back(std::move(tree));
  }
  return model;
}

std::vector<std::vector<double>> draw_parameters(common::Pcg64& generator, const std::vector<ParameterBound>& bounds,
                                                 std::int64_t count) {
  // One generator serves the parameters in turn, so reordering the bounds, or changing count,
  // alters the values later parameters get from the same seed.
  std::vector<std::vector<double>> columns;
  for (const ParameterBound& bound : bounds) {
    std::vector<double> column(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    if (bound.name == "lam" || bound.name == "mu") {
      // The range widens outwards to whole numbers but never starts below 1: bounds 0.3 and 4.2
      // give 1 to 5. Bounds of 0 and 0 give low 1 above high 0, which raises.
      const double low = std::max(1.0, std::floor(bound.low));
      const double high = std::ceil(bound.high);
      if (low > high) throw common::InvalidArgument("low > high");
      // The added 1 makes the upper end reachable: 1 to 5 is a span of 5, and below(5) adds 0 to
      // 4.
      const auto span = static_cast<std::uint64_t>(high - low) + 1;
      for (double& v : column) v = low + static_cast<double>(generator.below(span));
    } else {
      for (double& v : column) v = bound.low + (bound.high - bound.low) * generator.uniform();
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

std::int64_t fastest_below(const std::vector<double>& predicted, double limit) {
  std::int64_t best = -1;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    // A NaN prediction is never below the limit, so it cannot be chosen. The strict comparison
    // keeps the earlier position on a tie.
    if (predicted[i] < limit && (best < 0 || predicted[i] < predicted[static_cast<std::size_t>(best)])) {
      best = static_cast<std::int64_t>(i);
    }
  }
  return best;
}

}  // namespace pellar::engine::anomaly_detection::detectors
