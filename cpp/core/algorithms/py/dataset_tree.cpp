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

bool SweepJob::find_thresholds(std::span<const double> node_values) {
  // `all_identical`: one distinct value, a missing value counting as one more.
  std::vector<double> present;
  present.reserve(node_values.size());
  for (double value : node_values) {
    if (!std::isnan(value)) present.push_back(value);
  }
  const bool missing = present.size() != node_values.size();
  splits = !present.empty();
  if (splits && !missing) {
    splits = std::any_of(present.begin(), present.end(), [&](double value) { return value != present.front(); });
  }
  if (!splits) return false;
  // `quantiles`, then the distinct values ascending (the first of equal values kept).
  thresholds.clear();
  for (double value : datasets::quantiles_at(present, fractions)) {
    if (std::find(thresholds.begin(), thresholds.end(), value) == thresholds.end()) thresholds.push_back(value);
  }
  std::stable_sort(thresholds.begin(), thresholds.end());
  return true;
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
  double a = 0.0;
  double b = 0.0;
  const bool has_a = number_of(left, a);
  const bool has_b = number_of(right, b);
  if (!has_a) return nb::borrow(right);
  if (!has_b) return nb::borrow(left);
  if (std::isnan(a)) return nb::borrow(right);
  if (std::isnan(b)) return nb::borrow(left);
  if (maximize) return b > a ? nb::borrow(right) : nb::borrow(left);
  return b < a ? nb::borrow(right) : nb::borrow(left);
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

struct DriftDatasetTree::SweepState {
  // What the buckets were made for; any change makes them again.
  nb::object base, comparison, measure, breakpoints;
  bool jensen = false;
  // Breakpoints given: each row's bucket of the score feature. Otherwise each side is
  // binned by itself (`bins` fixed, or 0 for the default count of its values).
  bool fixed_edges = false;
  std::vector<double> edges;
  std::vector<std::int32_t> base_buckets, comparison_buckets;
  int bins = 0;
  calculation_handlers::py::DoubleSample base_scores, comparison_scores;
  // The rows of the node last swept in both datasets.
  std::string node_mask;
  bool node_ready = false;
  datasets::Mask base_rows, comparison_rows;

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, base, comparison, measure, breakpoints, base_scores.owner,
                                 comparison_scores.owner);
  }
};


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

int DriftDatasetTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarDatasetTree::traverse(visit, arg); result != 0) return result;
  if (int result = common::py::visit_all(visit, arg, base_dataset, comparison_dataset, drift_measure, kwargs);
      result != 0) {
    return result;
  }
  return sweep_state_ ? sweep_state_->traverse(visit, arg) : 0;
}

void DriftDatasetTree::clear() {
  PellarDatasetTree::clear();
  base_dataset = nb::object();
  comparison_dataset = nb::object();
  drift_measure = nb::object();
  kwargs = nb::dict();
  sweep_state_.reset();
}

}  // namespace pellar::core::algorithms::py

namespace pellar::core::algorithms::py {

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

namespace {

// Counts of one side of a candidate: rows and rows whose prediction is right.
struct SideCounts {
  std::int64_t rows = 0;
  std::int64_t hits = 0;
};

bool numeric_series(nb::handle values) {
  nb::object dtype = values.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  return kind == "i" || kind == "u" || kind == "f";
}

bool float_series(nb::handle values) {
  nb::object dtype = values.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const auto size = nb::cast<std::int64_t>(dtype.attr("itemsize"));
  return nb::cast<std::string>(dtype.attr("kind")) == "f" && (size == 4 || size == 8);
}

bool is_library_dataset(nb::handle dataset) {
  nb::object bias_module = common::py::cached_module("pellar_navlet.core.datasets.pandas.bias_pandas_dataset");
  nb::object simple_module = common::py::cached_module("pellar_navlet.core.datasets.pandas.simple_pandas_dataset");
  return nb::isinstance(dataset, bias_module.attr("BiasPandasDataset")) ||
         nb::isinstance(dataset, simple_module.attr("SimplePandasDataset"));
}

}  // namespace

struct MetricDatasetTree::SweepState {
  // Whether each validation row's prediction is right, from the cache it was made with.
  nb::object cache;
  std::vector<std::uint8_t> hits;
  // The validation rows of the node last swept.
  std::string node_mask;
  bool node_ready = false;
  datasets::Mask rows;

  int traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, cache); }
};

namespace {

// The built-in accuracy's candidates of one feature: each side's rows and right predictions.
class AccuracySweep : public SweepJob {
 public:
  AccuracySweep(const MetricDatasetTree& tree, std::shared_ptr<const MetricDatasetTree::SweepState> state,
                std::size_t candidates)
      : tree_(tree), state_(std::move(state)), counts_(candidates) {}

  // Categorical: each candidate's sides, counted when the job is made. Continuous: the
  // feature's values over all validation rows.
  std::vector<std::pair<SideCounts, SideCounts>> counted;
  calculation_handlers::py::DoubleSample values;
  bool categorical = false;

  void resize(std::size_t candidates) { counts_.assign(candidates, {}); }

  void run() override {
    if (categorical) {
      counts_ = counted;
      return;
    }
    const MetricDatasetTree::SweepState& state = *state_;
    if (finds_candidates) {
      std::vector<double> node_values;
      for (std::size_t i = 0; i < state.rows.size(); ++i) {
        if (state.rows[i] != 0) node_values.push_back(values.values[i]);
      }
      if (!find_thresholds(node_values)) return;
      resize(thresholds.size());
    }
    // Each present row falls in the slot between two ascending thresholds; a candidate's
    // left side is the slots up to its own.
    std::vector<std::size_t> order(thresholds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return thresholds[a] < thresholds[b]; });
    std::vector<double> ascending(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) ascending[j] = thresholds[order[j]];
    std::vector<SideCounts> slots(ascending.size() + 1);
    SideCounts total;
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
      const double value = values.values[i];
      if (state.rows[i] == 0 || std::isnan(value)) continue;
      const auto slot =
          static_cast<std::size_t>(std::lower_bound(ascending.begin(), ascending.end(), value) - ascending.begin());
      ++slots[slot].rows;
      slots[slot].hits += state.hits[i];
      ++total.rows;
      total.hits += state.hits[i];
    }
    SideCounts left;
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      left.rows += slots[j].rows;
      left.hits += slots[j].hits;
      counts_[order[j]] = {left, {total.rows - left.rows, total.hits - left.hits}};
    }
  }

  std::vector<nb::object> results() override {
    std::vector<nb::object> results;
    results.reserve(counts_.size());
    const std::int64_t min_samples = tree_.min_samples;
    for (const auto& [left, right] : counts_) {
      nb::tuple sizes = nb::make_tuple(left.rows, right.rows);
      if (left.rows < 2 || right.rows < 2) {
        results.push_back(nb::make_tuple(sizes, nb::none(), nb::make_tuple(nb::none(), nb::none()), nb::none()));
        continue;
      }
      const bool left_ok = left.rows >= min_samples;
      const bool right_ok = right.rows >= min_samples;
      nb::object left_score = nb::none();
      nb::object right_score = nb::none();
      if (left_ok || !right_ok) {
        left_score = nb::float_(static_cast<double>(left.hits) / static_cast<double>(left.rows));
      }
      if (right_ok || !left_ok) {
        right_score = nb::float_(static_cast<double>(right.hits) / static_cast<double>(right.rows));
      }
      results.push_back(nb::make_tuple(sizes, nb::none(), nb::make_tuple(left_score, right_score),
                                       tree_.better_side(left_score, right_score)));
    }
    return results;
  }

 private:
  const MetricDatasetTree& tree_;
  std::shared_ptr<const MetricDatasetTree::SweepState> state_;
  std::vector<std::pair<SideCounts, SideCounts>> counts_;
};

SideCounts count_hits(const datasets::Mask& rows, const std::vector<std::uint8_t>& hits) {
  SideCounts counts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == 0) continue;
    ++counts.rows;
    counts.hits += hits[i];
  }
  return counts;
}

}  // namespace

bool MetricDatasetTree::sweeps(nb::handle node_handle) {
  // The built-in accuracy over this tree's own pandas cache, scored without debug lines and
  // with none of the scoring hooks replaced: the candidates' scores are shares of right
  // predictions, counted in one pass over the node's rows.
  if (debug_enabled() || use_metric_diff || !handler.is_none() || !predictions_cache.is_valid()) return false;
  if (!metric.is(common::py::cached_module("pellar_navlet.core.metrics.accuracy").attr("accuracy"))) return false;
  for (const char* name : {hook::score_split, hook::score_split_categorical, hook::score_split_continuous,
                           hook::score_condition, hook::score_from_cache}) {
    if (python_overrides(name)) return false;
  }
  if (!is_library_dataset(x) || !as_dataset_node(node_handle).x_dataset.is(x)) return false;
  if (sweep_state_ && sweep_state_->cache.is(predictions_cache)) return true;
  nb::object numpy = common::py::cached_module("numpy");
  nb::object pred = numpy.attr("asarray")(predictions_cache.attr("get_predicted")(""));
  nb::object label = numpy.attr("asarray")(predictions_cache.attr("get_target")(""));
  const auto numeric = [&](nb::handle array) {
    const std::string kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
  };
  const auto rows = nb::cast<std::int64_t>(x.attr("number_of_validation_samples"));
  if (!numeric(pred) || !numeric(label) || static_cast<std::int64_t>(nb::len(pred)) != rows ||
      static_cast<std::int64_t>(nb::len(label)) != rows) {
    return false;
  }
  auto state = std::make_shared<SweepState>();
  state->cache = predictions_cache;
  nb::object hits = numpy.attr("ascontiguousarray")(pred.attr("__eq__")(label), "dtype"_a = numpy.attr("uint8"));
  const calculation_handlers::py::DoubleSample as_numbers = calculation_handlers::py::double_sample(hits);
  state->hits.reserve(as_numbers.values.size());
  for (double hit : as_numbers.values) state->hits.push_back(hit != 0.0 ? 1 : 0);
  sweep_state_ = std::move(state);
  return true;
}

bool MetricDatasetTree::node_rows(nb::handle node_handle) {
  SweepState& state = *sweep_state_;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (!state.node_ready || state.node_mask != node.x_mask) {
    if (node.x_mask.empty()) {
      state.rows.assign(state.hits.size(), 1);
    } else {
      state.rows = datasets::py::segment_mask(x, dataset_segment, text_object(node.x_mask));
    }
    state.node_mask = node.x_mask;
    state.node_ready = true;
  }
  return state.rows.size() == state.hits.size() &&
         datasets::count_set(state.rows) == node.number_of_samples;
}

std::unique_ptr<SweepJob> MetricDatasetTree::prepare_sweep(nb::handle node_handle, const std::string& feature,
                                                           bool categorical,
                                                           const std::vector<nb::object>& candidates) {
  if (!sweep_state_ || !node_rows(node_handle)) return nullptr;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  auto job = std::make_unique<AccuracySweep>(*this, sweep_state_, candidates.size());
  job->categorical = categorical;
  if (categorical) {
    // Each side is the rows of its own condition, as the dataset selects them.
    for (const nb::object& value : candidates) {
      const std::string left = join_condition(node.x_mask, condition_clause(feature, "==", value));
      const std::string right = join_condition(node.x_mask, condition_clause(feature, "!=", value));
      const datasets::Mask left_rows = datasets::py::segment_mask(x, dataset_segment, text_object(left));
      const datasets::Mask right_rows = datasets::py::segment_mask(x, dataset_segment, text_object(right));
      if (left_rows.size() != sweep_state_->hits.size() || right_rows.size() != sweep_state_->hits.size()) {
        return nullptr;
      }
      nb::gil_scoped_release unlocked;
      job->counted.emplace_back(count_hits(left_rows, sweep_state_->hits), count_hits(right_rows, sweep_state_->hits));
    }
    return job;
  }
  nb::object values =
      x.attr("get_segment_data")("name"_a = text_object(feature), "dataset_segment"_a = dataset_segment, "mask"_a = "");
  if (!numeric_series(values)) return nullptr;
  job->values = calculation_handlers::py::double_sample(values);
  if (job->values.values.size() != sweep_state_->hits.size()) return nullptr;
  for (const nb::object& candidate : candidates) {
    const double threshold = nb::cast<double>(nb::float_(candidate));
    if (std::isnan(threshold)) return nullptr;
    job->thresholds.push_back(threshold);
  }
  return job;
}

std::unique_ptr<SweepJob> MetricDatasetTree::prepare_finding_sweep(nb::handle node, const std::string& feature,
                                                                   const std::vector<double>& fractions) {
  if (!sweep_state_ || !node_rows(node)) return nullptr;
  nb::object values =
      x.attr("get_segment_data")("name"_a = text_object(feature), "dataset_segment"_a = dataset_segment, "mask"_a = "");
  if (!float_series(values)) return nullptr;
  std::unique_ptr<SweepJob> job = prepare_sweep(node, feature, false, {});
  if (!job) return nullptr;
  job->finds_candidates = true;
  job->fractions = fractions;
  return job;
}

std::string MetricDatasetTree::get_title() {
  return nb::cast<std::string>(nb::str(metric.attr("__name__"))) + " metric RCA Decision Tree";
}

int MetricDatasetTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarDatasetTree::traverse(visit, arg); result != 0) return result;
  if (int result = common::py::visit_all(visit, arg, metric, model, bias_params, positive_outcome_label,
                                         negative_outcome_label, privileged, unprivileged, protected_values, handler,
                                         pred_data, predictions_cache);
      result != 0) {
    return result;
  }
  return sweep_state_ ? sweep_state_->traverse(visit, arg) : 0;
}

void MetricDatasetTree::clear() {
  PellarDatasetTree::clear();
  metric = model = bias_params = positive_outcome_label = negative_outcome_label = nb::object();
  privileged = unprivileged = protected_values = handler = pred_data = predictions_cache = nb::object();
  sweep_state_.reset();
}

// --- the drift tree's built-in sweep


namespace {

// One side of a candidate in both datasets: its rows and their buckets.
struct SideBins {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  std::vector<std::int64_t> base, comparison;
};

// A candidate's sides as `score_split` answers them: the base rows of each side, and each
// side's drift where `score_condition` is asked for it (`*_scored`), none without values.
struct DriftCandidate {
  std::int64_t left = 0;
  std::int64_t right = 0;
  bool left_scored = false;
  bool right_scored = false;
  std::optional<double> left_score, right_score;
};

bool same_bound(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The default histogram's buckets of one side binned by itself: `bins` (or the default
// count of both samples' values) equal-width buckets over the range of both samples.
struct AutoEdges {
  int bins = 0;
  double lo = NAN;
  double hi = NAN;
  std::vector<double> edges;
  bool same(const AutoEdges& other) const {
    return bins == other.bins && same_bound(lo, other.lo) && same_bound(hi, other.hi);
  }
};

AutoEdges auto_edges(int fixed_bins, std::int64_t values, double lo, double hi) {
  AutoEdges made;
  made.bins = fixed_bins > 0 ? fixed_bins : calculation_handlers::default_bucket_count(values);
  made.lo = lo;
  made.hi = hi;
  made.edges = calculation_handlers::equal_width_edges(made.bins, lo, hi);
  return made;
}

class DriftSweep : public SweepJob {
 public:
  DriftSweep(const DriftDatasetTree& tree, std::shared_ptr<const DriftDatasetTree::SweepState> state,
             std::size_t candidates)
      : tree_(tree), state_(std::move(state)), out_(candidates) {}

  void resize(std::size_t candidates) { out_.assign(candidates, DriftCandidate{}); }

  // Categorical: the sides of each candidate, counted when the job is made.
  std::vector<std::pair<SideBins, SideBins>> counted;
  // Continuous: the split feature's values in both datasets and the ascending thresholds.
  calculation_handlers::py::DoubleSample base_values, comparison_values;
  bool categorical = false;

  void run() override {
    if (categorical) {
      for (std::size_t c = 0; c < counted.size(); ++c) finish(c, counted[c].first, counted[c].second);
      return;
    }
    sweep_continuous();
  }

  std::vector<nb::object> results() override {
    std::vector<nb::object> results;
    results.reserve(out_.size());
    const auto score = [](bool scored, const std::optional<double>& value) {
      return scored && value ? nb::object(nb::float_(*value)) : nb::object(nb::none());
    };
    for (const DriftCandidate& c : out_) {
      nb::tuple counts = nb::make_tuple(c.left, c.right);
      nb::object left = score(c.left_scored, c.left_score);
      nb::object right = score(c.right_scored, c.right_score);
      nb::object split = nb::none();
      if (c.left_scored && c.right_scored) {
        split = tree_.better_side(left, right);
      } else if (c.left_scored) {
        split = left;
      } else if (c.right_scored) {
        split = right;
      }
      results.push_back(nb::make_tuple(counts, nb::none(), nb::make_tuple(left, right), split));
    }
    return results;
  }

 private:
  std::optional<double> drift(const SideBins& side) const {
    if (side.base_rows == 0 || side.comparison_rows == 0) return std::nullopt;
    return binned_drift(side.base, side.base_rows, side.comparison, side.comparison_rows, state_->jensen);
  }

  // The split result of candidate `c` from its two sides, as `score_split` decides which
  // sides to score.
  void finish(std::size_t c, const SideBins& left, const SideBins& right) {
    DriftCandidate& out = out_[c];
    out.left = left.base_rows;
    out.right = right.base_rows;
    if (out.left < 2 || out.right < 2) return;
    const bool left_ok = out.left >= tree_.min_samples;
    const bool right_ok = out.right >= tree_.min_samples;
    out.left_scored = left_ok == right_ok || left_ok;
    out.right_scored = left_ok == right_ok || right_ok;
    if (out.left_scored) out.left_score = drift(left);
    if (out.right_scored) out.right_score = drift(right);
  }

  // A node's row with a split value: that value and the row's score feature value.
  struct Present {
    double value;
    double score;
  };

  static std::vector<Present> present_rows(std::span<const double> split, const datasets::Mask& rows,
                                           std::span<const double> scores) {
    std::vector<Present> present;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == 0 || std::isnan(split[i])) continue;
      present.push_back({split[i], scores[i]});
    }
    std::stable_sort(present.begin(), present.end(), [](const Present& a, const Present& b) { return a.value < b.value; });
    return present;
  }

  void sweep_continuous() {
    const DriftDatasetTree::SweepState& state = *state_;
    if (finds_candidates) {
      std::vector<double> node_values;
      for (std::size_t i = 0; i < state.base_rows.size(); ++i) {
        if (state.base_rows[i] != 0) node_values.push_back(base_values.values[i]);
      }
      if (!find_thresholds(node_values)) return;
      out_.assign(thresholds.size(), DriftCandidate{});
    }
    std::vector<std::size_t> order(thresholds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return thresholds[a] < thresholds[b]; });
    if (state.fixed_edges) {
      sweep_fixed(order);
      return;
    }
    const std::vector<Present> base =
        present_rows(base_values.values, state.base_rows, state.base_scores.values);
    const std::vector<Present> comparison =
        present_rows(comparison_values.values, state.comparison_rows, state.comparison_scores.values);
    sweep_auto(base, comparison, order);
  }

  static std::size_t left_end(const std::vector<Present>& rows, std::size_t from, double threshold) {
    while (from < rows.size() && rows[from].value <= threshold) ++from;
    return from;
  }

  // Breakpoints given: each row falls in the slot between two ascending thresholds, its
  // bucket counted there; a candidate's left side is the slots up to its own.
  void sweep_fixed(const std::vector<std::size_t>& order) {
    const DriftDatasetTree::SweepState& state = *state_;
    const std::size_t bins = state.edges.size() - 1;
    std::vector<double> ascending(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) ascending[j] = thresholds[order[j]];
    const std::size_t slots = ascending.size() + 1;
    struct Slots {
      std::vector<std::int64_t> rows;
      std::vector<std::int64_t> buckets;
    };
    const auto fill = [&](std::span<const double> values, const datasets::Mask& rows,
                          const std::vector<std::int32_t>& buckets) {
      Slots counted{std::vector<std::int64_t>(slots, 0), std::vector<std::int64_t>(slots * bins, 0)};
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == 0 || std::isnan(values[i])) continue;
        const auto slot =
            static_cast<std::size_t>(std::lower_bound(ascending.begin(), ascending.end(), values[i]) - ascending.begin());
        ++counted.rows[slot];
        if (buckets[i] >= 0) ++counted.buckets[slot * bins + static_cast<std::size_t>(buckets[i])];
      }
      return counted;
    };
    const Slots base = fill(base_values.values, state.base_rows, state.base_buckets);
    const Slots comparison = fill(comparison_values.values, state.comparison_rows, state.comparison_buckets);
    SideBins left{0, 0, std::vector<std::int64_t>(bins, 0), std::vector<std::int64_t>(bins, 0)};
    SideBins total = left;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      total.base_rows += base.rows[slot];
      total.comparison_rows += comparison.rows[slot];
      for (std::size_t k = 0; k < bins; ++k) {
        total.base[k] += base.buckets[slot * bins + k];
        total.comparison[k] += comparison.buckets[slot * bins + k];
      }
    }
    SideBins right = total;
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      left.base_rows += base.rows[j];
      left.comparison_rows += comparison.rows[j];
      for (std::size_t k = 0; k < bins; ++k) {
        left.base[k] += base.buckets[j * bins + k];
        left.comparison[k] += comparison.buckets[j * bins + k];
        right.base[k] = total.base[k] - left.base[k];
        right.comparison[k] = total.comparison[k] - left.comparison[k];
      }
      right.base_rows = total.base_rows - left.base_rows;
      right.comparison_rows = total.comparison_rows - left.comparison_rows;
      finish(order[j], left, right);
    }
  }

  // Each side binned by itself: a side's buckets change only when its value count moves
  // the bucket count or its range changes; otherwise the rows that cross are moved.
  void sweep_auto(const std::vector<Present>& base, const std::vector<Present>& comparison,
                  const std::vector<std::size_t>& order) {
    const auto ranges = [](const std::vector<Present>& rows, std::vector<double>& prefix_lo,
                           std::vector<double>& prefix_hi, std::vector<double>& suffix_lo,
                           std::vector<double>& suffix_hi) {
      const std::size_t n = rows.size();
      prefix_lo.assign(n + 1, std::numeric_limits<double>::infinity());
      prefix_hi.assign(n + 1, -std::numeric_limits<double>::infinity());
      suffix_lo.assign(n + 1, std::numeric_limits<double>::infinity());
      suffix_hi.assign(n + 1, -std::numeric_limits<double>::infinity());
      for (std::size_t i = 0; i < n; ++i) {
        const double s = rows[i].score;
        prefix_lo[i + 1] = s < prefix_lo[i] ? s : prefix_lo[i];
        prefix_hi[i + 1] = s > prefix_hi[i] ? s : prefix_hi[i];
      }
      for (std::size_t i = n; i-- > 0;) {
        const double s = rows[i].score;
        suffix_lo[i] = s < suffix_lo[i + 1] ? s : suffix_lo[i + 1];
        suffix_hi[i] = s > suffix_hi[i + 1] ? s : suffix_hi[i + 1];
      }
    };
    std::vector<double> b_plo, b_phi, b_slo, b_shi, k_plo, k_phi, k_slo, k_shi;
    ranges(base, b_plo, b_phi, b_slo, b_shi);
    ranges(comparison, k_plo, k_phi, k_slo, k_shi);
    const auto range_of = [](double lo_a, double hi_a, double lo_b, double hi_b) {
      const double lo = std::min(lo_a, lo_b);
      const double hi = std::max(hi_a, hi_b);
      if (lo > hi) return std::pair<double, double>(NAN, NAN);
      return std::pair<double, double>(lo, hi);
    };
    const auto count_into = [](const std::vector<Present>& rows, std::size_t begin, std::size_t end,
                               const std::vector<double>& edges, std::vector<std::int64_t>& counts, std::int64_t step) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::int32_t bucket = bucket_of(rows[i].score, edges);
        if (bucket >= 0) counts[static_cast<std::size_t>(bucket)] += step;
      }
    };
    AutoEdges left_edges;
    AutoEdges right_edges;
    SideBins left;
    SideBins right;
    bool have_left = false;
    bool have_right = false;
    std::size_t b = 0;
    std::size_t k = 0;
    for (std::size_t c : order) {
      const std::size_t b_end = left_end(base, b, thresholds[c]);
      const std::size_t k_end = left_end(comparison, k, thresholds[c]);
      const auto [left_lo, left_hi] = range_of(b_plo[b_end], b_phi[b_end], k_plo[k_end], k_phi[k_end]);
      const auto [right_lo, right_hi] = range_of(b_slo[b_end], b_shi[b_end], k_slo[k_end], k_shi[k_end]);
      const auto left_n = static_cast<std::int64_t>(b_end + k_end);
      const auto right_n = static_cast<std::int64_t>(base.size() - b_end + comparison.size() - k_end);
      AutoEdges next_left = auto_edges(state_->bins, left_n, left_lo, left_hi);
      AutoEdges next_right = auto_edges(state_->bins, right_n, right_lo, right_hi);
      if (have_left && next_left.same(left_edges)) {
        count_into(base, b, b_end, left_edges.edges, left.base, 1);
        count_into(comparison, k, k_end, left_edges.edges, left.comparison, 1);
      } else {
        left_edges = std::move(next_left);
        const std::size_t bins = left_edges.edges.size() - 1;
        left.base.assign(bins, 0);
        left.comparison.assign(bins, 0);
        count_into(base, 0, b_end, left_edges.edges, left.base, 1);
        count_into(comparison, 0, k_end, left_edges.edges, left.comparison, 1);
        have_left = true;
      }
      if (have_right && next_right.same(right_edges)) {
        count_into(base, b, b_end, right_edges.edges, right.base, -1);
        count_into(comparison, k, k_end, right_edges.edges, right.comparison, -1);
      } else {
        right_edges = std::move(next_right);
        const std::size_t bins = right_edges.edges.size() - 1;
        right.base.assign(bins, 0);
        right.comparison.assign(bins, 0);
        count_into(base, b_end, base.size(), right_edges.edges, right.base, 1);
        count_into(comparison, k_end, comparison.size(), right_edges.edges, right.comparison, 1);
        have_right = true;
      }
      b = b_end;
      k = k_end;
      left.base_rows = static_cast<std::int64_t>(b_end);
      left.comparison_rows = static_cast<std::int64_t>(k_end);
      right.base_rows = static_cast<std::int64_t>(base.size() - b_end);
      right.comparison_rows = static_cast<std::int64_t>(comparison.size() - k_end);
      finish(c, left, right);
    }
  }

  const DriftDatasetTree& tree_;
  std::shared_ptr<const DriftDatasetTree::SweepState> state_;
  std::vector<DriftCandidate> out_;
};

// The rows of one side of a categorical candidate, counted into buckets: the breakpoints'
// buckets, or the side binned by itself.
void count_side(const DriftDatasetTree::SweepState& state, const datasets::Mask& base_rows,
                const datasets::Mask& comparison_rows, SideBins& side) {
  side.base_rows = datasets::count_set(base_rows);
  side.comparison_rows = datasets::count_set(comparison_rows);
  if (state.fixed_edges) {
    const std::size_t bins = state.edges.size() - 1;
    side.base.assign(bins, 0);
    side.comparison.assign(bins, 0);
    for (std::size_t i = 0; i < base_rows.size(); ++i) {
      if (base_rows[i] != 0 && state.base_buckets[i] >= 0) ++side.base[static_cast<std::size_t>(state.base_buckets[i])];
    }
    for (std::size_t i = 0; i < comparison_rows.size(); ++i) {
      if (comparison_rows[i] != 0 && state.comparison_buckets[i] >= 0) {
        ++side.comparison[static_cast<std::size_t>(state.comparison_buckets[i])];
      }
    }
    return;
  }
  std::vector<double> base_values;
  std::vector<double> comparison_values;
  for (std::size_t i = 0; i < base_rows.size(); ++i) {
    if (base_rows[i] != 0) base_values.push_back(state.base_scores.values[i]);
  }
  for (std::size_t i = 0; i < comparison_rows.size(); ++i) {
    if (comparison_rows[i] != 0) comparison_values.push_back(state.comparison_scores.values[i]);
  }
  const auto [lo, hi] = calculation_handlers::value_range(base_values, comparison_values);
  const AutoEdges edges = auto_edges(state.bins, side.base_rows + side.comparison_rows, lo, hi);
  side.base = calculation_handlers::bucket_counts(base_values, edges.edges);
  side.comparison = calculation_handlers::bucket_counts(comparison_values, edges.edges);
}

bool is_exact_int(nb::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

}  // namespace

bool DriftDatasetTree::sweeps(nb::handle node_handle) {
  // The built-in psi or Jensen-Shannon distance over the library's own datasets, with the
  // default histogram, no debug lines and none of the scoring hooks replaced.
  if (debug_enabled()) return false;
  for (const char* name : {hook::score_split, hook::score_split_categorical, hook::score_split_continuous,
                           hook::score_condition}) {
    if (python_overrides(name)) return false;
  }
  if (!is_library_dataset(base_dataset) || !is_library_dataset(comparison_dataset)) return false;
  if (!as_dataset_node(node_handle).x_dataset.is(base_dataset)) return false;
  nb::module_ measures = common::py::import_module(measures::py::kDriftMeasuresModule);
  const bool jensen = drift_measure.is(measures.attr("jensen_shannon"));
  if (!jensen && !drift_measure.is(measures.attr("psi"))) return false;
  const auto option = [&](const char* name) { return kwargs.contains(name) ? nb::object(kwargs[name]) : nb::none(); };
  for (const char* sample : {"expected_dist", "new_dist"}) {
    if (kwargs.contains(sample)) return false;
  }
  if (kwargs.contains("is_categorical") && !kwargs["is_categorical"].is(Py_False)) return false;
  nb::object breakpoints = option("breakpoints");
  nb::object number_of_bins = option("number_of_bins");
  if (!number_of_bins.is_none() && (!is_exact_int(number_of_bins) || nb::cast<std::int64_t>(number_of_bins) < 1 ||
                                    nb::cast<std::int64_t>(number_of_bins) > 1000000)) {
    return false;
  }
  if (breakpoints.is_none() && kwargs.contains("bucket_type")) {
    nb::object bucket_type = kwargs["bucket_type"];
    if (!nb::isinstance<nb::str>(bucket_type) || nb::cast<std::string>(bucket_type) != "bins") return false;
  }
  nb::handle calculators = common::py::import_module(calculation_handlers::py::kRegistryModule);
  nb::object series_type = common::py::cached_module("pandas").attr("Series");
  if (!calculators.attr("get_histogram_calculator")(series_type).is(calculators.attr("default_histogram_handler"))) {
    return false;
  }
  std::shared_ptr<SweepState>& state = sweep_state_;
  if (!state || !state->base.is(base_dataset) || !state->comparison.is(comparison_dataset) ||
      !state->measure.is(drift_measure) || !state->breakpoints.is(breakpoints) ||
      state->bins != (number_of_bins.is_none() ? 0 : nb::cast<int>(number_of_bins))) {
    auto made = std::make_shared<SweepState>();
    made->base = base_dataset;
    made->comparison = comparison_dataset;
    made->measure = drift_measure;
    made->breakpoints = breakpoints;
    made->jensen = jensen;
    made->bins = number_of_bins.is_none() ? 0 : nb::cast<int>(number_of_bins);
    nb::str name = text_object(score_feature);
    for (nb::handle dataset : {base_dataset, comparison_dataset}) {
      for (const char* kept : {"target_name", "protected_name"}) {
        nb::object held = nb::getattr(dataset, kept, nb::none());
        if (!held.is_none() && held.equal(name)) return false;
      }
    }
    nb::object base_scores = base_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment,
                                                                   "mask"_a = "");
    nb::object comparison_scores = comparison_dataset.attr("get_segment_data")(
        "name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = "");
    if (!numeric_series(base_scores) || !numeric_series(comparison_scores)) return false;
    made->base_scores = calculation_handlers::py::double_sample(base_scores);
    made->comparison_scores = calculation_handlers::py::double_sample(comparison_scores);
    if (!breakpoints.is_none()) {
      try {
        const auto given = calculation_handlers::py::double_sample(breakpoints);
        made->edges.assign(given.values.begin(), given.values.end());
      } catch (nb::python_error&) {
        return false;  // the histogram reports it
      }
      if (made->edges.size() < 2 || !std::is_sorted(made->edges.begin(), made->edges.end()) ||
          std::any_of(made->edges.begin(), made->edges.end(), [](double e) { return std::isnan(e); })) {
        return false;
      }
      made->fixed_edges = true;
      made->base_buckets.resize(made->base_scores.values.size());
      made->comparison_buckets.resize(made->comparison_scores.values.size());
      for (std::size_t i = 0; i < made->base_buckets.size(); ++i) {
        made->base_buckets[i] = bucket_of(made->base_scores.values[i], made->edges);
      }
      for (std::size_t i = 0; i < made->comparison_buckets.size(); ++i) {
        made->comparison_buckets[i] = bucket_of(made->comparison_scores.values[i], made->edges);
      }
    }
    state = std::move(made);
  }
  return true;
}

bool DriftDatasetTree::node_rows(nb::handle node_handle) {
  if (!sweep_state_) return false;
  SweepState& state = *sweep_state_;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (!state.node_ready || state.node_mask != node.x_mask) {
    if (node.x_mask.empty()) {
      state.base_rows.assign(state.base_scores.values.size(), 1);
      state.comparison_rows.assign(state.comparison_scores.values.size(), 1);
    } else {
      nb::str mask = text_object(node.x_mask);
      state.base_rows = datasets::py::segment_mask(base_dataset, dataset_segment, mask);
      state.comparison_rows = datasets::py::segment_mask(comparison_dataset, dataset_segment, mask);
    }
    state.node_mask = node.x_mask;
    state.node_ready = true;
  }
  return state.base_rows.size() == state.base_scores.values.size() &&
         state.comparison_rows.size() == state.comparison_scores.values.size() &&
         datasets::count_set(state.base_rows) == node.number_of_samples;
}

std::unique_ptr<SweepJob> DriftDatasetTree::prepare_sweep(nb::handle node_handle, const std::string& feature,
                                                          bool categorical,
                                                          const std::vector<nb::object>& candidates) {
  if (!node_rows(node_handle)) return nullptr;
  SweepState& state = *sweep_state_;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (!categorical) {
    auto job = continuous_job(feature, false);
    if (!job) return nullptr;
    auto* sweep = static_cast<DriftSweep*>(job.get());
    for (const nb::object& candidate : candidates) {
      const double threshold = nb::cast<double>(nb::float_(candidate));
      if (std::isnan(threshold)) return nullptr;
      sweep->thresholds.push_back(threshold);
    }
    sweep->resize(candidates.size());
    return job;
  }
  auto job = std::make_unique<DriftSweep>(*this, sweep_state_, candidates.size());
  job->categorical = true;
  // Each side is the rows of its own condition, as the datasets select them.
  for (const nb::object& value : candidates) {
    std::pair<SideBins, SideBins> sides;
    const std::string left = join_condition(node.x_mask, condition_clause(feature, "==", value));
    const std::string right = join_condition(node.x_mask, condition_clause(feature, "!=", value));
    const datasets::Mask base_left = datasets::py::segment_mask(base_dataset, dataset_segment, text_object(left));
    const datasets::Mask base_right = datasets::py::segment_mask(base_dataset, dataset_segment, text_object(right));
    const datasets::Mask comparison_left =
        datasets::py::segment_mask(comparison_dataset, dataset_segment, text_object(left));
    const datasets::Mask comparison_right =
        datasets::py::segment_mask(comparison_dataset, dataset_segment, text_object(right));
    {
      nb::gil_scoped_release unlocked;
      count_side(state, base_left, comparison_left, sides.first);
      count_side(state, base_right, comparison_right, sides.second);
    }
    job->counted.push_back(std::move(sides));
  }
  return job;
}

std::unique_ptr<SweepJob> DriftDatasetTree::prepare_finding_sweep(nb::handle node_handle, const std::string& feature,
                                                                  const std::vector<double>& fractions) {
  if (!node_rows(node_handle)) return nullptr;
  auto job = continuous_job(feature, true);
  if (!job) return nullptr;
  job->finds_candidates = true;
  job->fractions = fractions;
  return job;
}

std::unique_ptr<SweepJob> DriftDatasetTree::continuous_job(const std::string& feature, bool floats_only) {
  nb::str name = text_object(feature);
  nb::object base_values =
      base_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = "");
  nb::object comparison_values =
      comparison_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = "");
  if (!numeric_series(base_values) || !numeric_series(comparison_values)) return nullptr;
  if (floats_only && !float_series(base_values)) return nullptr;
  auto job = std::make_unique<DriftSweep>(*this, sweep_state_, 0);
  job->base_values = calculation_handlers::py::double_sample(base_values);
  job->comparison_values = calculation_handlers::py::double_sample(comparison_values);
  if (job->base_values.values.size() != sweep_state_->base_rows.size() ||
      job->comparison_values.values.size() != sweep_state_->comparison_rows.size()) {
    return nullptr;
  }
  return job;
}

}  // namespace pellar::core::algorithms::py
