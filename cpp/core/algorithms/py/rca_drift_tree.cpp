#include "core/algorithms/py/rca_drift_tree.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/bucket_drift_sweep.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"
#include "core/algorithms/py/rca_tree_support.hpp"
#include "core/algorithms/py/tree_node.hpp"

// The drift tree: segments where a feature's distribution differs between the reference and the current rows.

namespace pellar::core::algorithms::py {

using namespace nb::literals;
using namespace rca_support;

DriftDecisionTree::DriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                     PellarSettings settings, std::string score_feature, nb::object measure)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      score_feature(std::move(score_feature)),
      measure(std::move(measure)) {
  disjoint_mask = true;
  prepare_native();
}

std::optional<std::pair<std::size_t, std::size_t>> DriftDecisionTree::score_column_indices() const {
  try {
    return std::make_pair(x_frame().column_index(score_feature), y_frame().column_index(score_feature));
  } catch (...) {
    return std::nullopt;  // the generic path reports the missing column
  }
}

std::optional<std::pair<const TreeColumn*, const TreeColumn*>> DriftDecisionTree::numeric_score_columns() {
  const auto indices = score_column_indices();
  if (!indices) return std::nullopt;
  const TreeColumn& x_column = x_frame().native.columns[indices->first];
  const TreeColumn& y_column = y_frame().native.columns[indices->second];
  if (!x_column.numeric || !y_column.numeric) return std::nullopt;
  return std::make_pair(&x_column, &y_column);
}

void DriftDecisionTree::prepare_native() {
  const measures::MeasureRow* row = measures::py::drift_measure_row(measure);
  if (row == nullptr) return;
  if (measures::is_kolmogorov_smirnov(*row)) {
    prepare_ranked();
    return;
  }
  const measures::ShareKernel kernel = row->kernels.shares;
  if (kernel == nullptr) return;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) {
    prepare_categories(kernel);
    return;
  }
  if (!config.contains("breakpoints") || config["breakpoints"].is_none()) return;
  const auto columns = numeric_score_columns();
  if (!columns) return;
  const TreeColumn& x_column = *columns->first;
  const TreeColumn& y_column = *columns->second;
  std::vector<double> edges;
  for (nb::handle edge : numpy().attr("asarray")(config["breakpoints"], "dtype"_a = "float64").attr("ravel")()) {
    edges.push_back(nb::cast<double>(edge));
  }
  if (edges.size() < 2 || !std::is_sorted(edges.begin(), edges.end())) return;
  buckets_ = std::make_unique<BucketDriftSweeper>(BucketCodes{
      bucket_slots(x_column.values, edges), bucket_slots(y_column.values, edges), edges.size() - 1, kernel});
  binned_measure_ = measure;
  binned_edges_ = config["breakpoints"];
}

void DriftDecisionTree::prepare_categories(measures::ShareKernel kernel) {
  if (!score_column_indices()) return;
  CategoryCodes codes;
  codes.kernel = kernel;
  const auto known = static_cast<std::int32_t>(score_category_ids(codes.base, codes.comparison));
  // A missing value is one more category, on both sides.
  bool missing = false;
  for (const auto* ids : {&codes.base, &codes.comparison}) {
    missing = missing || std::find(ids->begin(), ids->end(), -1) != ids->end();
  }
  codes.categories = known + (missing ? 1 : 0);
  for (auto* ids : {&codes.base, &codes.comparison}) {
    for (std::int32_t& id : *ids) {
      if (id < 0) id = known;
    }
  }
  categories_ = std::make_unique<CategoryDriftSweeper>(std::move(codes));
  categorized_measure_ = measure;
  categorized_feature_ = score_feature;
}

void DriftDecisionTree::prepare_ranked() {
  const auto columns = numeric_score_columns();
  if (!columns) return;
  const TreeColumn& x_column = *columns->first;
  const TreeColumn& y_column = *columns->second;
  ks_.x_scores = x_column.values;
  ks_.y_scores = y_column.values;
  ks_.min_samples = min_samples;
  ks_.maximize = maximize;
  // The native search runs only while no candidate's score is logged.
  ks_.decisive_only = true;
  // One memo of side p-values for the whole search: a side's p-value depends on its sizes and
  // statistic alone, which the sides of many small categories share.
  ks_.memo = std::make_shared<KsSideMemo>(kKsSideMemoEntries);
  ks_.asymptotic = [](double statistic, std::int64_t n1, std::int64_t n2, bool /*after_exact*/) {
    return measures::ks_asymptotic_pvalue(statistic, n1, n2);
  };
  ranked_measure_ = measure;
  ranked_feature_ = score_feature;
  ranked_ = true;
}

bool DriftDecisionTree::native_ready() const {
  if (ranked_) {
    if (debug_enabled() || !measure.is(ranked_measure_) || score_feature != ranked_feature_) return false;
    // The settings may have changed since; the sweeps are made after this check.
    if (ks_.min_samples != min_samples) ks_.min_samples = min_samples;
    if (ks_.maximize != maximize) ks_.maximize = maximize;
    // A handler of the user's for arrays takes the place of the built-in test.
    return !replaced_search_hooks().measure_handler;
  }
  if (categories_) {
    if (debug_enabled() || !measure.is(categorized_measure_) || score_feature != categorized_feature_) return false;
    if (!config.contains("is_categorical") || !common::py::truth(config["is_categorical"])) return false;
    // The settings may have changed since; the sweeps are made after this check.
    categories_->min_samples = min_samples;
    categories_->maximize = maximize;
    return !replaced_search_hooks().measure_handler;
  }
  if (!buckets_ || debug_enabled() || !measure.is(binned_measure_)) return false;
  if (!config.contains("breakpoints") || !config["breakpoints"].is(binned_edges_)) return false;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) return false;
  // The settings may have changed since; the sweeps are made after this check.
  buckets_->min_samples = min_samples;
  buckets_->maximize = maximize;
  // A histogram handler of the user's for arrays takes the place of the default binning.
  return !replaced_search_hooks().measure_handler;
}

bool DriftDecisionTree::handler_replaced_now() const {
  if (ranked_) return !calculation_handlers::py::get_calculation_handler("ks_2samp", numpy().attr("ndarray")).is_none();
  if (!categories_ && !buckets_) return false;
  nb::object handler =
      calculation_handlers::py::get_histogram_calculator(common::py::cached_module("numpy").attr("ndarray"));
  return !handler.is(calculation_handlers::py::default_histogram_handler_object());
}

ReplacedSearchHooks DriftDecisionTree::probe_search_hooks() const {
  // Asked when a growth begins and read by every node of it (`split_sweeper` and
  // `calculate_score`): a handler registered while the tree grows is first seen by the next
  // growth, as a replaced hook is.
  ReplacedSearchHooks hooks = PellarBaseDecisionTree::probe_search_hooks();
  hooks.measure_handler = handler_replaced_now();
  return hooks;
}

const SplitSweeper* DriftDecisionTree::split_sweeper() const { return native_ready() ? this : nullptr; }

namespace {

// The values of a float64 column at `rows`, as the masked accessors answer them for a
// float64 frame: a new read-only float64 array.
nb::object gathered_values(const TreeColumn& column, std::span<const std::int64_t> rows) {
  auto values = std::make_unique<std::vector<double>>(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) (*values)[k] = column.values[static_cast<std::size_t>(rows[k])];
  const double* data = values->data();
  nb::capsule owner(values.get(), [](void* held) noexcept { delete static_cast<std::vector<double>*>(held); });
  values.release();
  return nb::ndarray<nb::numpy, const double, nb::ndim<1>>(data, {rows.size()}, owner).cast();
}

}  // namespace

std::unique_ptr<ContinuousSweep> DriftDecisionTree::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                                     const SortedSide& y) const {
  if (ranked_) return ks_continuous_sweep(ks_, node, x, y);
  if (categories_) return categories_->continuous_sweep(node, x, y);
  return buckets_->continuous_sweep(node, x, y);
}

std::unique_ptr<ContinuousSweep> DriftDecisionTree::slot_sweep(const SweepNode& node, const RankedSlots& x,
                                                               const RankedSlots& y) const {
  return buckets_->slot_sweep(node, x, y);
}

std::unique_ptr<CategoricalSweep> DriftDecisionTree::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                       const GroupedSide& y) const {
  if (ranked_) return ks_categorical_sweep(ks_, node, x, y);
  if (categories_) return categories_->categorical_sweep(node, x, y);
  return buckets_->categorical_sweep(node, x, y);
}

bool DriftDecisionTree::is_split_feature(const std::string& column) {
  if (!PellarBaseDecisionTree::is_split_feature(column)) return false;
  return column != score_feature;
}

nb::object DriftDecisionTree::measured(nb::handle first, nb::handle second, std::int64_t base_rows,
                                       std::int64_t comparison_rows) {
  // Too few base rows or no comparison rows: no drift can be measured.
  if (base_rows < 2 || comparison_rows == 0) return nb::none();
  PyObject* result = PyObject_Call(measure.ptr(), nb::make_tuple(first, second).ptr(), config.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result).attr("value");
}

nb::object DriftDecisionTree::calculate_score(nb::handle node) {
  if (categories_ && native_ready()) {
    // The node's categories counted natively, as the measure counts them.
    TreeNode& tree_node = as_node(node);
    const CategoryCodes& codes = categories_->codes();
    const CategorySample base = category_sample(codes.base, tree_node.x_rows().positions(), codes.categories);
    const CategorySample comparison =
        category_sample(codes.comparison, tree_node.y_rows().positions(), codes.categories);
    if (base.rows < 2 || comparison.rows == 0) return nb::none();
    const std::optional<double> value = category_drift(base, comparison, codes.kernel);
    return value ? nb::object(nb::float_(*value)) : nb::object(nb::none());
  }
  if (buckets_ && native_ready()) {
    TreeNode& tree_node = as_node(node);
    const BucketDriftSweeper::NodeDrift drift =
        buckets_->node_drift(tree_node.x_rows().positions(), tree_node.y_rows().positions());
    if (!drift.needs_measure) return drift.value ? nb::object(nb::float_(*drift.value)) : nb::object(nb::none());
  }
  if (ranked_ && !nb::detail::nb_inst_python_derived(self().ptr()) && x_frame().native.kind == ScalarKind::kFloat64 &&
      y_frame().native.kind == ScalarKind::kFloat64) {
    // The rank sweep scores the splits; the node's own score is the measure's, given the
    // arrays the masked accessors would answer, made from the rows here rather than through
    // the node's integer masks (an int64 array per node and frame, kept with the node).
    if (const auto columns = numeric_score_columns()) {
      TreeNode& tree_node = as_node(node);
      const std::span<const std::int64_t> base_rows = tree_node.x_rows().positions();
      const std::span<const std::int64_t> comparison_rows = tree_node.y_rows().positions();
      return measured(gathered_values(*columns->first, base_rows), gathered_values(*columns->second, comparison_rows),
                      static_cast<std::int64_t>(base_rows.size()), static_cast<std::int64_t>(comparison_rows.size()));
    }
  }
  nb::str feature(score_feature.c_str());
  nb::object base = get_x_masked_feature(node, feature);
  nb::object comparison = get_y_masked_feature(node, feature);
  return measured(base, comparison, nb::len(base), nb::len(comparison));
}

nb::object DriftDecisionTree::score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                                          nb::handle split_value, const std::string& split_symbol) {
  nb::str feature(score_feature.c_str());
  nb::str split(split_feature.c_str());
  nb::object base = get_x_masked_feature(node, feature);
  nb::object comparison = get_y_masked_feature(node, feature);
  auto [x_lhs, x_rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  auto [y_lhs, y_rhs] = split_sides(get_y_masked_feature(node, split), split_function, split_value, split_symbol);
  const std::int64_t num_lhs = count_true(x_lhs);
  const std::int64_t num_rhs = count_true(x_rhs);
  if (num_lhs < 2 || num_rhs < 2) return nb::none();
  nb::object left = measured(masked(comparison, y_lhs), masked(base, x_lhs), num_lhs, count_true(y_lhs));
  nb::object right = measured(masked(comparison, y_rhs), masked(base, x_rhs), num_rhs, count_true(y_rhs));
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + " members not " + condition + " = " + std::to_string(num_rhs) +
          " members");
    debug("Score for feature " + score_feature + " where " + condition + " is " + text(left));
    debug("Score for feature " + score_feature + " where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

std::string DriftDecisionTree::get_title() { return "Feature [" + score_feature + "] Drift RCA Decision Tree"; }

int DriftDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, measure, binned_measure_, binned_edges_, ranked_measure_,
                               categorized_measure_);
}

void DriftDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  measure = nb::object();
  binned_measure_ = nb::object();
  binned_edges_ = nb::object();
  buckets_.reset();
  ranked_measure_ = nb::object();
  ranked_ = false;
  categories_.reset();
  categorized_measure_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
