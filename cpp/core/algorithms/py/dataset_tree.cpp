#include "core/algorithms/py/dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/uuid.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

constexpr int kDebug = 10;
// Nodes with at least this many rows sweep their features on several threads.
constexpr std::int64_t kParallelSweepRows = 8192;

std::string utf8_of(nb::handle value) { return nb::cast<std::string>(nb::str(value)); }
nb::str text_object(const std::string& text) { return nb::str(text.data(), text.size()); }

bool is_boolean_value(nb::handle value) {
  return PyBool_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("bool_"));
}
bool is_integer_value(nb::handle value) {
  return PyLong_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("integer"));
}
bool is_float_value(nb::handle value) {
  return PyFloat_Check(value.ptr()) || nb::isinstance(value, common::py::cached_module("numpy").attr("floating"));
}

// A score as a double; false for none.
bool number_of(nb::handle score, double& out) { return score_value(score, out); }



// Python's text of a value in a debug line.
std::string shown(nb::handle value) { return utf8_of(value); }

// Takes a result apart into exactly `size` fields (a contract error otherwise).
std::vector<nb::object> fields(nb::handle result, std::size_t size, const char* what) {
  nb::tuple items = nb::tuple(result);
  if (nb::len(items) != size) throw nb::value_error(what);
  std::vector<nb::object> out;
  for (nb::handle item : items) out.push_back(nb::borrow(item));
  return out;
}

nb::tuple pair_of(nb::handle value, const char* what) {
  nb::tuple items = nb::tuple(value);
  if (nb::len(items) != 2) throw nb::value_error(what);
  return items;
}

}  // namespace

std::string opposite_symbol(const std::string& symbol) {
  if (symbol == "==") return "!=";
  if (symbol == "!=") return "==";
  if (symbol == "<=") return ">";
  if (symbol == ">") return "<=";
  if (symbol == "<") return ">=";
  if (symbol == ">=") return "<";
  throw nb::value_error(("Unknown split symbol " + symbol).c_str());
}

std::string join_condition(const std::string& parent, const std::string& clause) { return join_rule(parent, clause); }

std::string condition_clause(const std::string& feature, const std::string& symbol, nb::handle value) {
  std::string clause = "`";
  for (char c : feature) {
    if (c == '`') clause += '`';
    clause += c;
  }
  clause += "` ";
  clause += symbol;
  clause += ' ';
  if (is_boolean_value(value)) {
    common::append_bool_text(clause, common::py::truth(value));
  } else if (is_integer_value(value)) {
    clause += utf8_of(nb::int_(value));
  } else if (is_float_value(value)) {
    common::append_float_text(clause, nb::cast<double>(nb::float_(value)));
  } else {
    clause += '\'';
    for (char c : utf8_of(value)) {
      if (c == '\\' || c == '\'') clause += '\\';
      clause += c;
    }
    clause += '\'';
  }
  return clause;
}

// --- nodes

int DatasetTreeNode::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, x_dataset, y_dataset, y_mask, child_indices, score);
}

void DatasetTreeNode::clear() {
  x_dataset = nb::object();
  y_dataset = nb::object();
  y_mask = nb::object();
  child_indices = nb::list();
  score = nb::object();
}

DatasetTreeNode& as_dataset_node(nb::handle node) { return *nb::cast<DatasetTreeNode*>(node); }

nb::object make_dataset_node(nb::handle x_dataset, const std::string& x_mask, nb::handle y_dataset, nb::handle y_mask,
                             std::int64_t depth, const std::string& segment_name, nb::handle dataset_segment,
                             nb::handle number_of_samples) {
  nb::object created = nb::cast(DatasetTreeNode{}, nb::rv_policy::move);
  DatasetTreeNode& node = as_dataset_node(created);
  node.x_dataset = nb::borrow(x_dataset);
  node.x_mask = x_mask;
  node.y_dataset = nb::borrow(y_dataset);
  node.y_mask = nb::borrow(y_mask);
  node.segment_name = segment_name;
  if (!number_of_samples.is_none()) {
    node.number_of_samples = nb::cast<std::int64_t>(number_of_samples);
  } else {
    node.number_of_samples = nb::cast<std::int64_t>(x_dataset.attr("filter_count")(text_object(x_mask), dataset_segment));
  }
  node.depth = depth;
  return created;
}

// --- the base tree

DatasetDecisionTree::DatasetDecisionTree(nb::handle x_, nb::handle y_, std::int64_t min_samples_,
                                         std::int64_t max_depth_, bool disjoint_mask_, nb::handle dataset_segment_,
                                         SplitMode mode)
    : x(nb::borrow(x_)),
      y(nb::borrow(y_)),
      min_samples(min_samples_),
      max_depth(max_depth_),
      disjoint_mask(disjoint_mask_),
      dataset_segment(nb::borrow(dataset_segment_)),
      continuous_split_mode(mode) {
  nb::object segments = common::py::cached_module("pellar_navlet.core.datasets").attr("DatasetSegment");
  const char* property = nullptr;
  if (dataset_segment.is(segments.attr("ALL"))) {
    property = "number_of_samples";
  } else if (dataset_segment.is(segments.attr("VALIDATION"))) {
    property = "number_of_validation_samples";
  } else if (dataset_segment.is(segments.attr("TRAINING"))) {
    property = "number_of_training_samples";
  } else if (dataset_segment.is(segments.attr("TESTING"))) {
    property = "number_of_testing_samples";
  } else {
    throw nb::value_error(("Unknown segment " + utf8_of(dataset_segment)).c_str());
  }
  number_of_samples = nb::cast<std::int64_t>(x.attr(property));
}

void DatasetDecisionTree::attach(nb::handle self) {
  logger = common::py::cached_module("logging").attr("getLogger")(nb::handle(Py_TYPE(self.ptr())).attr("__name__"));
}

bool DatasetDecisionTree::debug_enabled() const {
  return logger.is_valid() && common::py::truth(logger.attr("isEnabledFor")(kDebug));
}

void DatasetDecisionTree::debug(const std::string& message) const {
  logger.attr("debug")("%s", text_object(message));
}

bool DatasetDecisionTree::is_split_feature(const std::string&) { return true; }
nb::object DatasetDecisionTree::calculate_score(nb::handle) {
  throw nb::type_error("calculate_score is abstract");
}
bool DatasetDecisionTree::better_split_score(nb::handle score1, nb::handle score2, nb::handle, nb::handle) {
  return nb::borrow(score1) > nb::borrow(score2);
}
nb::object DatasetDecisionTree::score_split_categorical(nb::handle, nb::handle, const std::string&) {
  throw nb::type_error("score_split_categorical is abstract");
}
nb::object DatasetDecisionTree::score_split_continuous(nb::handle, nb::handle, const std::string&) {
  throw nb::type_error("score_split_continuous is abstract");
}
bool DatasetDecisionTree::stop_split(nb::handle node) {
  return as_dataset_node(node).number_of_samples <= min_samples;
}
std::string DatasetDecisionTree::get_real_name(const std::string&, nb::handle value) { return plain_text(value); }
bool DatasetDecisionTree::is_node_segment_valid(nb::handle node) { return as_dataset_node(node).isleaf(); }
std::string DatasetDecisionTree::simplify_segment_name(const std::string& segment_name) { return segment_name; }
std::string DatasetDecisionTree::get_title() { return "Abstract Decision Tree"; }
bool DatasetDecisionTree::exceeds_threshold(nb::handle) { return true; }
bool DatasetDecisionTree::sweeps(nb::handle) { return false; }
std::unique_ptr<SweepJob> DatasetDecisionTree::prepare_sweep(nb::handle, const std::string&, bool,
                                                             const std::vector<nb::object>&) {
  return nullptr;
}
std::unique_ptr<SweepJob> DatasetDecisionTree::prepare_finding_sweep(nb::handle, const std::string&,
                                                                     const std::vector<double>&) {
  return nullptr;
}

nb::object DatasetDecisionTree::create_split_node(nb::handle node_handle, nb::handle split_value,
                                                  const std::string& split_symbol, const std::string& column_name) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  const std::string display = get_real_name(column_name, split_value);
  const std::string condition = join_condition(node.x_mask, condition_clause(column_name, split_symbol, split_value));
  const std::string name = child_segment_name(node.segment_name, column_name, split_symbol, display);
  if (debug_enabled()) debug("Creating split " + name);
  nb::object y_mask = disjoint_mask ? nb::object(text_object(condition)) : nb::none();
  return make_dataset_node(x, condition, y, y_mask, node.depth + 1, name, dataset_segment, nb::none());
}

void DatasetDecisionTree::build_decision_tree() {
  nodes = nb::list();
  nb::object root = make_dataset_node(x, "", disjoint_mask ? nb::handle(y) : nb::handle(Py_None), nb::none(), 0, "",
                                      dataset_segment, nb::none());
  nodes.append(root);
  as_dataset_node(root).score = calculate_score(root);
  std::vector<nb::object> processing{root};
  while (!processing.empty()) {
    nb::object current = std::move(processing.back());
    processing.pop_back();
    DatasetTreeNode& node = as_dataset_node(current);
    if (stop_split(current)) continue;
    const bool debug_on = debug_enabled();
    if (debug_on) {
      debug("Expanding node " + (node.segment_name.empty() ? std::string("root") : node.segment_name) + " with " +
            std::to_string(node.number_of_samples) + " samples and score = " + shown(node.score));
    }
    nb::object best = find_best_split(current);
    if (best.is_none()) continue;
    std::vector<nb::object> parts = fields(best, 6, "a best split has six fields");
    const std::string feature = nb::cast<std::string>(parts[2]);
    nb::tuple side_scores = pair_of(parts[5], "the side scores of a split are a pair");
    if (debug_on) {
      debug("Best split is for feature " + feature + " for value " + shown(parts[3]) + " with score " +
            shown(parts[4]));
    }
    std::int64_t parent_index = -1;
    for (std::size_t i = 0, n = nb::len(nodes); i < n; ++i) {
      if (nodes[i].is(current)) {
        parent_index = static_cast<std::int64_t>(i);
        break;
      }
    }
    nb::object left;
    nb::object right;
    const std::string feature_text = feature;
    if (common::py::truth(x.attr("is_categorical_feature")(text_object(feature_text)))) {
      left = create_split_node(current, parts[3], "==", feature);
      if (!left.is_none()) as_dataset_node(left).score = side_scores[0];
      right = create_split_node(current, parts[3], "!=", feature);
      if (!right.is_none()) as_dataset_node(right).score = side_scores[1];
    } else if (common::py::truth(x.attr("is_continuous_feature")(text_object(feature_text)))) {
      left = create_split_node(current, parts[3], "<=", feature);
      if (!left.is_none()) as_dataset_node(left).score = side_scores[0];
      right = create_split_node(current, parts[3], ">", feature);
      if (!right.is_none()) as_dataset_node(right).score = side_scores[1];
    }
    if (left.is_valid() && !left.is_none()) {
      as_dataset_node(left).parent_index = parent_index;
      node.child_indices.append(nb::len(nodes));
      nodes.append(left);
    }
    if (right.is_valid() && !right.is_none()) {
      as_dataset_node(right).parent_index = parent_index;
      node.child_indices.append(nb::len(nodes));
      nodes.append(right);
      processing.push_back(right);
    }
    if (left.is_valid() && !left.is_none()) processing.push_back(left);
  }
}

// --- split search

void DatasetDecisionTree::consider(nb::handle candidate, const std::string& feature, nb::handle value,
                                   nb::object& best, nb::object& best_score) {
  std::vector<nb::object> parts = fields(candidate, 4, "a split result has four fields");
  nb::tuple sides = pair_of(parts[2], "the side scores of a split are a pair");
  nb::object incumbent_split = best.is_none() ? nb::none() : nb::object(best[0]);
  if (better_split_score(parts[3], best_score, parts[0], incumbent_split)) {
    if (debug_enabled()) debug("Previous Best Split \"" + shown(best) + "\"");
    best_score = parts[3];
    best = nb::make_tuple(parts[0], parts[1], text_object(feature), value, parts[3], sides);
  }
}

bool DatasetDecisionTree::categorical_candidates(nb::handle node_handle, const std::string& feature,
                                                 std::vector<nb::object>& values) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  nb::object categories = node.x_dataset.attr("get_feature_categories")(
      "name"_a = text_object(feature), "dataset_segment"_a = dataset_segment, "mask"_a = text_object(node.x_mask));
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug("Testing split on categorical column \"" + feature + "\"");
    debug("'" + feature + "' split values = " + shown(categories));
  }
  if (nb::len(categories) < 2) {
    if (debug_on) debug("No split");
    return false;
  }
  for (nb::handle category : categories) values.push_back(nb::borrow(category));
  return true;
}

void DatasetDecisionTree::score_candidates(nb::handle node_handle, const std::string& feature, bool categorical,
                                           const std::vector<nb::object>& values, SweepJob* job, nb::object& best,
                                           nb::object& best_score) {
  std::vector<nb::object> swept;
  if (job != nullptr) swept = job->results();
  for (std::size_t i = 0; i < values.size(); ++i) {
    nb::object candidate = job != nullptr ? swept[i]
                           : categorical  ? score_split_categorical(node_handle, values[i], feature)
                                          : score_split_continuous(node_handle, values[i], feature);
    if (debug_enabled()) {
      const nb::object score = fields(candidate, 4, "a split result has four fields")[3];
      if (categorical) {
        debug("Split Score = " + shown(score));
      } else {
        debug("Split Score at " + shown(values[i]) + " = " + shown(score));
      }
    }
    consider(candidate, feature, values[i], best, best_score);
  }
}

bool DatasetDecisionTree::continuous_candidates(nb::handle node_handle, const std::string& feature,
                                                std::vector<nb::object>& thresholds) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  const bool debug_on = debug_enabled();
  nb::str name = text_object(feature);
  nb::str mask = text_object(node.x_mask);
  if (debug_on) {
    debug("Testing split on continuous column " + feature + " using " +
          (continuous_split_mode == SplitMode::PERCENTILES ? std::string("SplitMode.PERCENTILES")
                                                           : std::string("SplitMode.MEDIAN")));
  }
  if (common::py::truth(node.x_dataset.attr("all_identical")("name"_a = name, "dataset_segment"_a = dataset_segment,
                                                             "mask"_a = mask))) {
    if (debug_on) debug("No split");
    return false;
  }
  nb::list fractions;
  if (continuous_split_mode == SplitMode::PERCENTILES) {
    const double step = std::max(static_cast<double>(min_samples) / static_cast<double>(node.number_of_samples), 0.01);
    if (debug_on) {
      std::string text;
      common::append_float_text(text, step);
      debug("Quantile Step = " + text);
    }
    const auto count = static_cast<std::int64_t>(std::floor(1.0 / step));
    for (std::int64_t i = 1; i < count; ++i) fractions.append(static_cast<double>(i) * step);
    nb::object values = node.x_dataset.attr("quantiles")("name"_a = name, "quantile_vals"_a = fractions,
                                                         "dataset_segment"_a = dataset_segment, "mask"_a = mask);
    // Distinct values in ascending order.
    nb::object builtins = common::py::cached_module("builtins");
    nb::list sorted = nb::cast<nb::list>(builtins.attr("sorted")(builtins.attr("set")(values)));
    for (nb::handle value : sorted) thresholds.push_back(nb::borrow(value));
  } else {
    fractions.append(0.5);
  }
  if (debug_on) debug("Quantiles = " + shown(fractions));
  if (thresholds.empty()) {
    nb::object split_value =
        node.x_dataset.attr("median")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
    nb::object maximum =
        node.x_dataset.attr("feature_max")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
    if (split_value.equal(maximum)) {
      split_value = node.x_dataset.attr("mean")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
    }
    thresholds.push_back(split_value);
  }
  if (debug_on) {
    nb::list listed;
    for (const nb::object& t : thresholds) listed.append(t);
    debug(feature + " split values = " + shown(listed) + " , " + std::to_string(thresholds.size()));
  }
  return true;
}

nb::object DatasetDecisionTree::find_best_split(nb::handle node_handle) {
  nb::object best = nb::none();
  nb::object best_score = nb::none();
  // A node without rows has nothing to split (and no quantile step).
  if (as_dataset_node(node_handle).number_of_samples <= 0) return best;
  if (sweeps(node_handle)) return swept_best_split(node_handle);
  for (nb::handle feature_handle : nb::object(x.attr("feature_names"))) {
    const std::string feature = nb::cast<std::string>(feature_handle);
    if (!is_split_feature(feature)) continue;
    const bool categorical = common::py::truth(x.attr("is_categorical_feature")(feature_handle));
    std::vector<nb::object> values;
    if (categorical) {
      if (categorical_candidates(node_handle, feature, values)) {
        score_candidates(node_handle, feature, true, values, nullptr, best, best_score);
      }
    } else if (common::py::truth(x.attr("is_continuous_feature")(feature_handle))) {
      if (continuous_candidates(node_handle, feature, values)) {
        score_candidates(node_handle, feature, false, values, nullptr, best, best_score);
      }
    }
    if (debug_enabled()) debug("Best Split '" + shown(best) + "'");
  }
  return best;
}

nb::object DatasetDecisionTree::swept_best_split(nb::handle node_handle) {
  // Every feature's candidates first (through the dataset, with the interpreter lock), then
  // the built-in sweeps without it (features in parallel on large nodes), then every
  // candidate in feature order, so that ties and comparisons come out as in the search
  // through the hooks.
  struct Planned {
    std::string feature;
    bool categorical = false;
    std::vector<nb::object> values;
    std::unique_ptr<SweepJob> job;
  };
  std::vector<Planned> plan;
  // The quantile fractions of continuous features, as `continuous_candidates` asks them.
  std::vector<double> fractions;
  if (continuous_split_mode == SplitMode::PERCENTILES) {
    const double step = std::max(static_cast<double>(min_samples) /
                                     static_cast<double>(as_dataset_node(node_handle).number_of_samples),
                                 0.01);
    const auto count = static_cast<std::int64_t>(std::floor(1.0 / step));
    for (std::int64_t i = 1; i < count; ++i) fractions.push_back(static_cast<double>(i) * step);
  }
  for (nb::handle feature_handle : nb::object(x.attr("feature_names"))) {
    Planned entry;
    entry.feature = nb::cast<std::string>(feature_handle);
    if (!is_split_feature(entry.feature)) continue;
    entry.categorical = common::py::truth(x.attr("is_categorical_feature")(feature_handle));
    bool searched = false;
    if (entry.categorical) {
      searched = categorical_candidates(node_handle, entry.feature, entry.values);
    } else if (common::py::truth(x.attr("is_continuous_feature")(feature_handle))) {
      if (!fractions.empty()) entry.job = prepare_finding_sweep(node_handle, entry.feature, fractions);
      if (entry.job) {
        plan.push_back(std::move(entry));
        continue;
      }
      searched = continuous_candidates(node_handle, entry.feature, entry.values);
    }
    if (!searched) continue;
    entry.job = prepare_sweep(node_handle, entry.feature, entry.categorical, entry.values);
    plan.push_back(std::move(entry));
  }
  {
    auto run = [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        if (plan[k].job) plan[k].job->run();
      }
    };
    const bool parallel = plan.size() > 1 && as_dataset_node(node_handle).number_of_samples >= kParallelSweepRows;
    nb::gil_scoped_release unlocked;
    if (parallel) {
      common::parallel_blocks(plan.size(), 1, run);
    } else {
      run(0, plan.size());
    }
  }
  nb::object best = nb::none();
  nb::object best_score = nb::none();
  for (Planned& entry : plan) {
    if (entry.job && entry.job->finds_candidates) {
      if (!entry.job->splits) continue;
      for (double threshold : entry.job->thresholds) entry.values.push_back(nb::float_(threshold));
    }
    score_candidates(node_handle, entry.feature, entry.categorical, entry.values, entry.job.get(), best, best_score);
  }
  return best;
}

// --- listings and DOT

nb::object DatasetDecisionTree::summary(nb::handle node_handle, bool simplify, std::string& key) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (node.segment_name.empty()) {
    key = "all";
  } else {
    key = simplify ? simplify_segment_name(node.segment_name) : node.segment_name;
  }
  nb::object parent_rule = nb::none();
  if (node.parent_index >= 0) parent_rule = text_object(as_dataset_node(node_at(nodes, node.parent_index)).segment_name);
  return segment_summary_type()("business_rule_or_mask"_a = nb::none(), "score"_a = node.score,
                                "number_of_samples"_a = node.number_of_samples,
                                "total_number_of_samples"_a = x.attr("number_of_samples"),
                                "raw_business_rule"_a = text_object(node.segment_name),
                                "parent_business_rule"_a = parent_rule);
}

nb::dict DatasetDecisionTree::get_segments(bool simplify) {
  nb::dict segments;
  if (nb::len(nodes) == 0) return segments;
  std::vector<nb::object> stack{nodes[0]};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    if (is_node_segment_valid(current)) {
      std::string key;
      nb::object value = summary(current, simplify, key);
      segments[text_object(key)] = value;
    }
    for (nb::handle index : as_dataset_node(current).child_indices) {
      stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
    }
  }
  return segments;
}

nb::dict DatasetDecisionTree::get_all_segments(bool simplify, bool include_segments_below_min) {
  nb::dict segments;
  if (nb::len(nodes) == 0) return segments;
  std::vector<nb::object> stack{nodes[0]};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    DatasetTreeNode& node = as_dataset_node(current);
    if (!include_segments_below_min && node.number_of_samples <= min_samples) continue;
    std::string key;
    nb::object value = summary(current, simplify, key);
    segments[text_object(key)] = value;
    for (nb::handle index : node.child_indices) stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
  }
  return segments;
}

std::string DatasetDecisionTree::as_dot() {
  return nodes_dot(*this, nodes, &as_dataset_node, min_samples, DotDialect::kDatasetTree);
}

int DatasetDecisionTree::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, x, y, nodes, dataset_segment, logger);
}

void DatasetDecisionTree::clear() {
  x = nb::object();
  y = nb::object();
  nodes = nb::list();
  dataset_segment = nb::object();
  logger = nb::object();
}

// --- the Pellar policy

namespace {
nb::object encoders_of(const nb::dict& config) {
  if (!config.contains("encoders")) return nb::object();
  nb::object encoders = config["encoders"];
  if (encoders.is_none() || nb::len(encoders) == 0) return nb::object();
  return encoders;
}
}  // namespace

PellarDatasetTree::PellarDatasetTree(nb::handle x_, nb::handle y_, double threshold_, nb::handle stop_min,
                                     nb::handle stop_max, std::int64_t min_samples_, std::int64_t max_depth_,
                                     bool maximize_, bool find_most_granular_, nb::handle dataset_segment_,
                                     SplitMode mode, nb::handle split_on, nb::dict config_)
    : DatasetDecisionTree(x_, y_, min_samples_, max_depth_,
                          config_.contains("disjoint_mask") && common::py::truth(config_["disjoint_mask"]),
                          dataset_segment_, mode),
      config(std::move(config_)),
      maximize(maximize_),
      find_most_granular(find_most_granular_),
      threshold(threshold_),
      stop_min_threshold(nb::borrow(stop_min)),
      stop_max_threshold(nb::borrow(stop_max)) {
  for (nb::handle name : nb::object(x.attr("all_feature_names"))) {
    if (common::py::truth(x.attr("is_numerical")(name))) num_dtypes.push_back(nb::cast<std::string>(name));
  }
  split_on_features = split_on.is_none() ? nb::object(x.attr("feature_names")) : nb::borrow(split_on);
  if (config.contains("encoders")) {
    nb::object encoders = config["encoders"];
    for (nb::handle feature : nb::object(x.attr("categorical_features"))) {
      const bool encoded = !encoders.is_none() && common::py::sequence_contains(encoders, feature);
      nb::object categories = x.attr("get_feature_categories")(feature);
      nb::set values;
      if (encoded) {
        nb::list codes;
        for (nb::handle value : categories) codes.append(common::py::as_int(value));
        for (nb::handle value : nb::object(encoders[feature].attr("inverse_transform")(codes))) values.add(value);
      } else {
        // Only encoded features are integer codes; the others keep their categories.
        for (nb::handle value : categories) values.add(value);
      }
      cat_sets[feature] = values;
    }
  }
  and_splitter = nb::cast(RuleSplitter(true));
  whitespace_splitter = nb::cast(RuleSplitter(false));
}

bool PellarDatasetTree::is_split_feature(const std::string& column) {
  for (nb::handle name : split_on_features) {
    if (PyUnicode_Check(name.ptr()) && nb::cast<std::string>(name) == column) return true;
  }
  return false;
}

bool PellarDatasetTree::better_split_score(nb::handle score1, nb::handle score2, nb::handle split1,
                                           nb::handle split2) {
  // A NaN score never wins, and any present score beats none or NaN.
  double first = 0.0;
  if (!number_of(score1, first) || std::isnan(first)) return false;
  double second = 0.0;
  if (!number_of(score2, second) || std::isnan(second)) return true;
  if (first == second) {
    if (split1.is_none() || split2.is_none()) return false;
    nb::tuple a = pair_of(split1, "split sizes are a pair");
    nb::tuple b = pair_of(split2, "split sizes are a pair");
    const auto gap = [](const nb::tuple& t) {
      return std::llabs(nb::cast<std::int64_t>(t[0]) - nb::cast<std::int64_t>(t[1]));
    };
    return gap(a) < gap(b);
  }
  return maximize ? first > second : first < second;
}

std::string PellarDatasetTree::get_real_name(const std::string& feature, nb::handle value) {
  nb::object encoders = encoders_of(config);
  nb::str key = text_object(feature);
  if (encoders.is_valid() && common::py::sequence_contains(encoders, key)) {
    nb::list codes;
    codes.append(common::py::as_int(value));
    nb::object decoded = encoders[key].attr("inverse_transform")(codes)[0];
    return datasets::quote_text(plain_text(decoded));
  }
  const std::string text = plain_text(value);
  if (std::find(num_dtypes.begin(), num_dtypes.end(), feature) == num_dtypes.end()) return datasets::quote_text(text);
  return text;
}

std::string PellarDatasetTree::simplify_segment_name(const std::string& segment_name) {
  if (!rule_columns_) {
    RuleColumns columns;
    for (nb::handle name : nb::object(x.attr("categorical_features"))) columns.categorical.insert(nb::cast<std::string>(name));
    for (nb::handle name : nb::object(x.attr("continuous_features"))) columns.continuous.insert(nb::cast<std::string>(name));
    for (auto [name, values] : cat_sets) {
      std::set<std::string>& texts = columns.category_texts[plain_text(name)];
      for (nb::handle value : values) texts.insert(plain_text(value));
    }
    rule_columns_ = std::move(columns);
  }
  return simplify_rule(segment_name, *rule_columns_);
}

bool PellarDatasetTree::stop_split(nb::handle node_handle) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  double score = 0.0;
  if (!number_of(node.score, score)) return true;
  double bound = 0.0;
  if (number_of(stop_max_threshold, bound) && score == bound) return true;
  if (number_of(stop_min_threshold, bound) && score == bound) return true;
  if (min_samples > 0 && node.number_of_samples < min_samples) return true;
  if (max_depth > 0 && node.depth >= max_depth) return true;
  if (std::isinf(score) && score > 0) return true;
  if (std::isnan(score)) return true;
  if (!find_most_granular && (maximize ? score > threshold : score < threshold)) return true;
  return false;
}

nb::object PellarDatasetTree::score_split(nb::handle, nb::handle, const std::string&, const std::string&) {
  throw nb::type_error("score_split is abstract");
}

nb::object PellarDatasetTree::score_split_categorical(nb::handle node, nb::handle split_value,
                                                      const std::string& feature) {
  return score_split(node, split_value, feature, "==");
}

nb::object PellarDatasetTree::score_split_continuous(nb::handle node, nb::handle split_value,
                                                     const std::string& feature) {
  return score_split(node, split_value, feature, "<=");
}

bool PellarDatasetTree::exceeds_threshold(nb::handle node_handle) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  double score = 0.0;
  if (!number_of(node.score, score)) return false;
  const bool beyond = maximize ? score > threshold : score < threshold;
  return beyond && node.number_of_samples >= min_samples;
}

bool PellarDatasetTree::is_node_segment_valid(nb::handle node) { return exceeds_threshold(node); }

bool PellarDatasetTree::has_valid_children(nb::handle node_handle) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (node.isleaf()) return false;
  std::vector<nb::object> stack;
  for (nb::handle index : node.child_indices) stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    if (exceeds_threshold(current)) return true;
    for (nb::handle index : as_dataset_node(current).child_indices) {
      stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
    }
  }
  return false;
}

nb::object PellarDatasetTree::better_side(nb::handle left, nb::handle right) const {
  const auto number = [](nb::handle score) {
    double value = 0.0;
    return number_of(score, value) ? std::optional<double>(value) : std::nullopt;
  };
  const bool left_wins = algorithms::better_side(number(left), number(right), maximize) == BetterSide::kLeft;
  return nb::borrow(left_wins ? left : right);
}

int PellarDatasetTree::traverse(visitproc visit, void* arg) const {
  if (int result = DatasetDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, config, stop_min_threshold, stop_max_threshold, split_on_features,
                               cat_sets, and_splitter, whitespace_splitter);
}

void PellarDatasetTree::clear() {
  DatasetDecisionTree::clear();
  config = nb::dict();
  stop_min_threshold = nb::object();
  stop_max_threshold = nb::object();
  split_on_features = nb::object();
  cat_sets = nb::dict();
  and_splitter = nb::object();
  whitespace_splitter = nb::object();
}

// --- the drift tree

DriftDatasetTree::DriftDatasetTree(nb::handle base, nb::handle comparison, std::string score_feature_,
                                   nb::handle measure, bool maximize_, double threshold_, nb::handle stop_min,
                                   nb::handle stop_max, std::int64_t min_samples_, std::int64_t max_depth_,
                                   bool find_most_granular_, nb::handle split_on, nb::dict kwargs_)
    : PellarDatasetTree(base, comparison, threshold_, stop_min, stop_max, min_samples_, max_depth_, maximize_,
                        find_most_granular_,
                        common::py::cached_module("pellar_navlet.core.datasets").attr("DatasetSegment").attr("ALL"),
                        SplitMode::PERCENTILES, split_on, [&] {
                          nb::dict config;
                          for (auto [k, v] : kwargs_) config[k] = v;
                          config["disjoint_mask"] = true;
                          return config;
                        }()),
      base_dataset(nb::borrow(base)),
      comparison_dataset(nb::borrow(comparison)),
      score_feature(std::move(score_feature_)),
      drift_measure(nb::borrow(measure)),
      kwargs(std::move(kwargs_)) {
  if (number_of_samples == 0) throw nb::value_error("The dataset has no data to use for drift calculation.");
}

bool DriftDatasetTree::is_split_feature(const std::string& column) {
  return PellarDatasetTree::is_split_feature(column) && column != score_feature;
}

nb::object DriftDatasetTree::calculate_score(nb::handle node) { return score_condition(as_dataset_node(node).x_mask); }

nb::object DriftDatasetTree::score_condition(const std::string& condition) {
  nb::str name = text_object(score_feature);
  nb::str mask = text_object(condition);
  nb::object base_values =
      base_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
  nb::object comparison_values = comparison_dataset.attr("get_segment_data")(
      "name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
  // No values on either side: no drift to measure.
  if (nb::len(base_values) == 0 || nb::len(comparison_values) == 0) return nb::none();
  nb::object result = drift_measure(base_values, comparison_values, **kwargs);
  return result.attr("value");
}

nb::object DriftDatasetTree::score_split(nb::handle node_handle, nb::handle split_value,
                                         const std::string& split_feature, const std::string& split_symbol) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  const std::string left = join_condition(node.x_mask, condition_clause(split_feature, split_symbol, split_value));
  const std::string right =
      join_condition(node.x_mask, condition_clause(split_feature, opposite_symbol(split_symbol), split_value));
  const auto left_count = nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(left), dataset_segment));
  const auto right_count =
      nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(right), dataset_segment));
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug("Filter = " + left);
    debug(std::to_string(left_count) + " members");
    debug(std::to_string(right_count) + " members not ");
  }
  nb::tuple counts = nb::make_tuple(left_count, right_count);
  if (left_count < 2 || right_count < 2) return nb::make_tuple(counts, nb::none(), nb::make_tuple(nb::none(), nb::none()), nb::none());
  const bool left_ok = left_count >= min_samples;
  const bool right_ok = right_count >= min_samples;
  nb::object left_score = nb::none();
  nb::object right_score = nb::none();
  nb::object split_score = nb::none();
  if (left_ok == right_ok) {
    left_score = score_condition(left);
    right_score = score_condition(right);
    split_score = better_side(left_score, right_score);
  } else if (left_ok) {
    left_score = score_condition(left);
    split_score = left_score;
  } else {
    right_score = score_condition(right);
    split_score = right_score;
  }
  if (debug_on) {
    debug("Score where " + left + " is " + shown(left_score));
    debug("Score where not (" + left + ") is " + shown(right_score));
  }
  return nb::make_tuple(counts, nb::none(), nb::make_tuple(left_score, right_score), split_score);
}

std::string DriftDatasetTree::get_title() { return "Feature [" + score_feature + "] Drift RCA Decision Tree"; }

namespace {
nb::object field_or_none(nb::handle record, const char* name) {
  return record.is_none() ? nb::none() : nb::object(record.attr(name));
}
bool is_bias_dataset(nb::handle dataset) {
  return nb::isinstance(dataset, common::py::cached_module("pellar_navlet.core.datasets").attr("BiasDataset"));
}
}  // namespace

MetricDatasetTree::MetricDatasetTree(nb::handle x_, nb::handle model_, nb::handle metric_, bool maximize_,
                                     double threshold_, std::int64_t min_samples_, std::int64_t max_depth_,
                                     bool use_metric_diff_, bool find_most_granular_, nb::handle split_on,
                                     nb::handle bias_params_, nb::handle stop_min, nb::handle stop_max,
                                     nb::dict kwargs_)
    : PellarDatasetTree(x_, nb::none(), threshold_, stop_min, stop_max, min_samples_, max_depth_, maximize_,
                        find_most_granular_,
                        common::py::cached_module("pellar_navlet.core.datasets").attr("DatasetSegment").attr("VALIDATION"),
                        SplitMode::PERCENTILES, split_on, std::move(kwargs_)),
      metric(nb::borrow(metric_)),
      model(nb::borrow(model_)),
      use_metric_diff(use_metric_diff_),
      bias_params(nb::borrow(bias_params_)) {
  positive_outcome_label = field_or_none(bias_params, "positive_outcome_label");
  negative_outcome_label = field_or_none(bias_params, "negative_outcome_label");
  privileged = field_or_none(bias_params, "privileged");
  unprivileged = field_or_none(bias_params, "unprivileged");
  const bool bias = is_bias_dataset(x);
  protected_values = bias ? nb::object(x.attr("get_protected_metric_calculation_params")()) : nb::none();
  if (nb::cast<std::int64_t>(x.attr("number_of_validation_samples")) == 0) {
    throw nb::value_error("The dataset has no validation data.");
  }
  nb::tuple inputs = nb::tuple(x.attr("get_metric_calculation_params")());
  handler = common::py::cached_module("pellar_navlet.core.calculation_handlers")
                .attr("get_calculation_handler")("predictions", nb::handle(Py_TYPE(x.attr("features_validation").ptr())));
  pred_label = "prediction_" + common::uuid_text(common::random_uuid4());
  if (!handler.is_none()) {
    if (!model.is_none()) {
      nb::tuple made = nb::tuple(handler(model, inputs[0], "prediction_label"_a = text_object(pred_label),
                                         "target_label"_a = inputs[2], "exclude_labels"_a = inputs[3]));
      pred_data = made[0];
      pred_label = nb::cast<std::string>(made[1]);
    } else if (common::py::truth(x.attr("has_predictions"))) {
      pred_data = inputs[0];
      pred_label = nb::cast<std::string>(inputs[1]);
    } else {
      throw nb::value_error("The dataset has no predictions and no model was given.");
    }
  } else {
    nb::tuple again = nb::tuple(x.attr("get_metric_calculation_params")());
    pred_data = again[0].attr("copy")();
    pred_data.attr("__setitem__")(x.attr("target_name"), again[2]);
    pred_data.attr("__setitem__")(text_object(pred_label), model.attr("predict")(x.attr("features_validation")));
    if (bias) pred_data.attr("__setitem__")(x.attr("protected_name"), protected_values);
  }
  x.attr("cache_predictions")(pred_data, text_object(pred_label), "");
  // The dataset keeps one cache, which a later tree on it refills: a pandas cache is
  // copied into one of this tree's own, so the tree scores the predictions it made.
  predictions_cache = x.attr("get_predictions_cache")();
  nb::object bias_module = common::py::cached_module("pellar_navlet.core.datasets.pandas.bias_pandas_dataset");
  nb::object simple_module = common::py::cached_module("pellar_navlet.core.datasets.pandas.simple_pandas_dataset");
  if (nb::isinstance(predictions_cache, bias_module.attr("BiasPandasPredictionCache"))) {
    predictions_cache = bias_module.attr("BiasPandasPredictionCache")(pred_data, x.attr("target_name"),
                                                                 x.attr("protected_name"), text_object(pred_label));
  } else if (nb::isinstance(predictions_cache, simple_module.attr("SimplePandasPredictionCache"))) {
    predictions_cache =
        simple_module.attr("SimplePandasPredictionCache")(pred_data, x.attr("target_name"), text_object(pred_label));
  }
}

nb::object MetricDatasetTree::calculate_score(nb::handle node) { return score_condition(as_dataset_node(node).x_mask); }

nb::object MetricDatasetTree::evaluate(nb::handle data, nb::handle pred, nb::handle label, nb::handle protected_) {
  if (!use_metric_diff) {
    return metric("data"_a = data, "pred"_a = pred, "label"_a = label, "positive_outcome_label"_a = positive_outcome_label,
                  "negative_outcome_label"_a = negative_outcome_label, "protected"_a = protected_,
                  "privileged"_a = privileged, "unprivileged"_a = unprivileged)
        .attr("value");
  }
  nb::object result = common::py::cached_module("pellar_navlet.core.metrics.metrics")
                          .attr("metric_diff")("metric"_a = metric, "data"_a = data, "pred"_a = pred, "label"_a = label,
                                               "positive_outcome_label"_a = positive_outcome_label,
                                               "negative_outcome_label"_a = negative_outcome_label,
                                               "protected"_a = protected_, "privileged"_a = privileged,
                                               "unprivileged"_a = unprivileged);
  return result[metric.attr("__name__")];
}

nb::object MetricDatasetTree::score_from_cache(nb::handle cache, const std::string& condition) {
  nb::str text = text_object(condition);
  nb::object data = handler.is_none() ? nb::object(x.attr("get_metric_calculation_params")("mask"_a = text)[0])
                                      : nb::object(cache.attr("get_data")("condition"_a = text));
  return evaluate(data, cache.attr("get_predicted")(text), cache.attr("get_target")(text),
                  cache.attr("get_protected")(text));
}

nb::object MetricDatasetTree::score_condition(const std::string& condition) {
  nb::object cache = predictions_cache.is_valid() && !predictions_cache.is_none()
                         ? predictions_cache
                         : nb::object(x.attr("get_predictions_cache")());
  if (!cache.is_none()) return score_from_cache(cache, condition);
  nb::str text = text_object(condition);
  nb::object protected_ = is_bias_dataset(x) ? nb::object(x.attr("get_protected_metric_calculation_params")(text))
                                             : nb::none();
  nb::tuple inputs = nb::tuple(x.attr("get_metric_calculation_params")("mask"_a = text));
  nb::object data = inputs[0];
  nb::object pred;
  if (!handler.is_none()) {
    nb::tuple made = nb::tuple(handler(model, data, "prediction_label"_a = text_object(pred_label),
                                       "target_label"_a = inputs[2], "exclude_labels"_a = inputs[3]));
    data = made[0];
    pred = made[1];
  } else {
    pred = model.attr("predict")(data);
  }
  return evaluate(data, pred, inputs[2], protected_);
}

nb::object MetricDatasetTree::score_split(nb::handle node_handle, nb::handle split_value,
                                          const std::string& split_feature, const std::string& split_symbol) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  const std::string left = join_condition(node.x_mask, condition_clause(split_feature, split_symbol, split_value));
  const std::string right =
      join_condition(node.x_mask, condition_clause(split_feature, opposite_symbol(split_symbol), split_value));
  const auto left_count = nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(left), dataset_segment));
  const auto right_count =
      nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(right), dataset_segment));
  nb::tuple counts = nb::make_tuple(left_count, right_count);
  if (left_count < 2 || right_count < 2) {
    return nb::make_tuple(counts, nb::none(), nb::make_tuple(nb::none(), nb::none()), nb::none());
  }
  const bool debug_on = debug_enabled();
  const std::string shown_split = split_feature + " " + split_symbol + " " + shown(split_value);
  if (debug_on) {
    debug(shown_split + " = " + std::to_string(left_count) + " members not " + shown_split + " = " +
          std::to_string(right_count) + " members");
  }
  const bool left_ok = left_count >= min_samples;
  const bool right_ok = right_count >= min_samples;
  nb::object left_score = nb::none();
  nb::object right_score = nb::none();
  if (left_ok || !right_ok) left_score = score_condition(left);
  if (right_ok || !left_ok) right_score = score_condition(right);
  if (debug_on) {
    if (left_ok || !right_ok) debug("Score where " + shown_split + " is " + shown(left_score));
    if (right_ok || !left_ok) debug("Score where not (" + shown_split + ") is " + shown(right_score));
  }
  return nb::make_tuple(counts, nb::none(), nb::make_tuple(left_score, right_score),
                        better_side(left_score, right_score));
}

std::string MetricDatasetTree::get_title() {
  return nb::cast<std::string>(nb::str(metric.attr("__name__"))) + " metric RCA Decision Tree";
}

}  // namespace pellar::core::algorithms::py
