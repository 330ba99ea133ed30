#include "core/algorithms/py/rca_drift_tree.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/py/drift_measures.hpp"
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
  if (measure.is(common::py::held_object("measures.kolmogorov_smirnov"))) {
    prepare_ranked();
    return;
  }
  const bool is_psi = measure.is(common::py::held_object("measures.psi"));
  jensen = measure.is(common::py::held_object("measures.jensen_shannon"));
  if (!is_psi && !jensen) return;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) {
    prepare_categories();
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
  bins = edges.size() - 1;
  x_bins.resize(x_column.values.size());
  y_bins.resize(y_column.values.size());
  // A missing score goes to the slot after the buckets: it is left out of the shares.
  const auto missing_slot = static_cast<std::int32_t>(bins);
  auto slot_of = [&](double value) { return std::isnan(value) ? missing_slot : bucket_of(value, edges); };
  for (std::size_t i = 0; i < x_bins.size(); ++i) x_bins[i] = slot_of(x_column.values[i]);
  for (std::size_t i = 0; i < y_bins.size(); ++i) y_bins[i] = slot_of(y_column.values[i]);
  binned_measure_ = measure;
  binned_edges_ = config["breakpoints"];
  binned_ = true;
}

void DriftDecisionTree::prepare_categories() {
  if (!score_column_indices()) return;
  CategoryCodes codes;
  codes.jensen = jensen;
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
  ks_.asymptotic = [](double statistic, std::int64_t n1, std::int64_t n2, bool after_exact) {
    if (after_exact) {
      // The generic path's scipy call warns the same way when it switches methods.
      nb::gil_scoped_acquire gil;
      measures::py::warn_exact_ks_unsuccessful();
    }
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
    return calculation_handlers::py::get_calculation_handler("ks_2samp", numpy().attr("ndarray")).is_none();
  }
  if (categories_) {
    if (debug_enabled() || !measure.is(categorized_measure_) || score_feature != categorized_feature_) return false;
    if (!config.contains("is_categorical") || !common::py::truth(config["is_categorical"])) return false;
    // The settings may have changed since; the sweeps are made after this check.
    categories_->min_samples = min_samples;
    categories_->maximize = maximize;
    nb::object handler =
        calculation_handlers::py::get_histogram_calculator(common::py::cached_module("numpy").attr("ndarray"));
    return handler.is(calculation_handlers::py::default_histogram_handler_object());
  }
  if (!binned_ || debug_enabled() || !measure.is(binned_measure_)) return false;
  if (!config.contains("breakpoints") || !config["breakpoints"].is(binned_edges_)) return false;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) return false;
  // A histogram handler of the user's for arrays takes the place of the default binning.
  nb::object handler =
      calculation_handlers::py::get_histogram_calculator(common::py::cached_module("numpy").attr("ndarray"));
  return handler.is(calculation_handlers::py::default_histogram_handler_object());
}

const SplitSweeper* DriftDecisionTree::split_sweeper() const { return native_ready() ? this : nullptr; }

std::optional<double> DriftDecisionTree::side_score(std::span<const std::int64_t> comparison_bins,
                                                    std::int64_t comparison_rows,
                                                    std::span<const std::int64_t> base_bins,
                                                    std::int64_t base_rows) const {
  if (base_rows < 2 || comparison_rows == 0) return std::nullopt;
  return binned_drift(comparison_bins.first(bins), comparison_rows - comparison_bins[bins], base_bins.first(bins),
                      base_rows - base_bins[bins], jensen);
}

std::optional<double> DriftDecisionTree::combined(std::optional<double> left, std::optional<double> right,
                                                  std::int64_t num_lhs, std::int64_t num_rhs) const {
  return combine_native(left, right, num_lhs, num_rhs, min_samples, maximize);
}

namespace {

void add_bins(std::span<const std::int64_t> rows, const std::vector<std::int32_t>& bins,
              std::vector<std::int64_t>& counts) {
  for (std::int64_t row : rows) {
    const std::int32_t bin = bins[static_cast<std::size_t>(row)];
    if (bin >= 0) ++counts[static_cast<std::size_t>(bin)];
  }
}

std::vector<std::int64_t> minus(const std::vector<std::int64_t>& total, const std::vector<std::int64_t>& part) {
  std::vector<std::int64_t> rest(total.size());
  for (std::size_t i = 0; i < total.size(); ++i) rest[i] = total[i] - part[i];
  return rest;
}

// `total` less `part`, written into `rest` (kept between candidates, so no allocation).
const std::vector<std::int64_t>& minus_into(const std::vector<std::int64_t>& total,
                                            const std::vector<std::int64_t>& part, std::vector<std::int64_t>& rest) {
  rest.resize(total.size());
  for (std::size_t i = 0; i < total.size(); ++i) rest[i] = total[i] - part[i];
  return rest;
}

// The bin counts of all of a node's base and comparison rows, which every column's sweep
// starts from.
struct NodeBins {
  std::vector<std::int64_t> x;
  std::vector<std::int64_t> y;
};

// The bin counts of a node's rows whose split value is present (`missing` are the others):
// the node's counts less those of the missing rows when the search keeps them, else counted.
void present_bins(const DriftDecisionTree& tree, const SweepNode& node, const SortedSide& x, const SortedSide& y,
                  std::vector<std::int64_t>& x_total, std::vector<std::int64_t>& y_total) {
  if (node.memo == nullptr) {
    add_bins(x.rows, tree.x_bins, x_total);
    add_bins(y.rows, tree.y_bins, y_total);
    return;
  }
  const NodeBins& all = node.memo->get<NodeBins>([&] {
    NodeBins made{std::vector<std::int64_t>(tree.bins + 1, 0), std::vector<std::int64_t>(tree.bins + 1, 0)};
    add_bins(node.x_rows.positions(), tree.x_bins, made.x);
    add_bins(node.y_rows.positions(), tree.y_bins, made.y);
    return made;
  });
  x_total = all.x;
  y_total = all.y;
  std::vector<std::int64_t> x_missing(x_total.size(), 0);
  std::vector<std::int64_t> y_missing(y_total.size(), 0);
  add_bins(x.missing, tree.x_bins, x_missing);
  add_bins(y.missing, tree.y_bins, y_missing);
  for (std::size_t b = 0; b < x_total.size(); ++b) x_total[b] -= x_missing[b];
  for (std::size_t b = 0; b < y_total.size(); ++b) y_total[b] -= y_missing[b];
}

// Continuous candidates: the left side grows along the sorted rows; the right side is the
// other present rows, as the engine's "> value" child holds them.
class DriftContinuousSweep : public ContinuousSweep {
 public:
  DriftContinuousSweep(const DriftDecisionTree& tree, const SweepNode& node, const SortedSide& x, const SortedSide& y)
      : tree_(tree),
        x_(x),
        y_(y),
        x_left_(tree.bins + 1, 0),
        y_left_(tree.bins + 1, 0),
        x_total_(tree.bins + 1, 0),
        y_total_(tree.bins + 1, 0) {
    present_bins(tree_, node, x_, y_, x_total_, y_total_);
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    add_bins(std::span<const std::int64_t>(x_.rows).subspan(x_done_, x_left - x_done_), tree_.x_bins, x_left_);
    add_bins(std::span<const std::int64_t>(y_.rows).subspan(y_done_, y_left - y_done_), tree_.y_bins, y_left_);
    x_done_ = x_left;
    y_done_ = y_left;
    const auto num_lhs = static_cast<std::int64_t>(x_left);
    const auto num_rhs = static_cast<std::int64_t>(x_.rows.size() - x_left);
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_lhs = static_cast<std::int64_t>(y_left);
    const auto y_rhs = static_cast<std::int64_t>(y_.rows.size() - y_left);
    std::optional<double> left = tree_.side_score(y_left_, y_lhs, x_left_, num_lhs);
    std::optional<double> right = tree_.side_score(minus_into(y_total_, y_left_, y_right_), y_rhs,
                                                   minus_into(x_total_, x_left_, x_right_), num_rhs);
    return tree_.combined(left, right, num_lhs, num_rhs);
  }

 private:
  const DriftDecisionTree& tree_;
  const SortedSide& x_;
  const SortedSide& y_;
  std::vector<std::int64_t> x_left_, y_left_, x_total_, y_total_, x_right_, y_right_;
  std::size_t x_done_ = 0;
  std::size_t y_done_ = 0;
};

// Continuous candidates from the bin counts of each slot between the cuts: the left side
// of the k-th cut is slots 0..k, the right side the other present rows; the counts are the
// ones the sweep over laid-out sides adds up, so every score is the same.
class DriftSlotSweep : public ContinuousSweep {
 public:
  DriftSlotSweep(const DriftDecisionTree& tree, const RankedSlots& x, const RankedSlots& y)
      : tree_(tree),
        width_(tree.bins + 1),
        x_present_(x.present),
        y_present_(y.present),
        x_slots_(counts_by_slot(x, tree.x_bins)),
        y_slots_(counts_by_slot(y, tree.y_bins)),
        x_left_(width_, 0),
        y_left_(width_, 0),
        x_total_(width_, 0),
        y_total_(width_, 0) {
    for (std::size_t slot = 0; slot < x.slots; ++slot) {
      for (std::size_t b = 0; b < width_; ++b) {
        x_total_[b] += x_slots_[slot * width_ + b];
        y_total_[b] += y_slots_[slot * width_ + b];
      }
    }
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    // The cuts come in order, each once: this one's slot joins the left side.
    for (std::size_t b = 0; b < width_; ++b) {
      x_left_[b] += x_slots_[next_slot_ * width_ + b];
      y_left_[b] += y_slots_[next_slot_ * width_ + b];
    }
    ++next_slot_;
    const auto num_lhs = static_cast<std::int64_t>(x_left);
    const auto num_rhs = static_cast<std::int64_t>(x_present_ - x_left);
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_lhs = static_cast<std::int64_t>(y_left);
    const auto y_rhs = static_cast<std::int64_t>(y_present_ - y_left);
    std::optional<double> left = tree_.side_score(y_left_, y_lhs, x_left_, num_lhs);
    std::optional<double> right = tree_.side_score(minus_into(y_total_, y_left_, y_right_), y_rhs,
                                                   minus_into(x_total_, x_left_, x_right_), num_rhs);
    return tree_.combined(left, right, num_lhs, num_rhs);
  }

 private:
  // Slot by bin: the rows of each slot per bin of the score feature (outside the edges: not
  // counted; the slot after the buckets: missing scores).
  std::vector<std::int64_t> counts_by_slot(const RankedSlots& side, const std::vector<std::int32_t>& bins) const {
    std::vector<std::int64_t> counts(side.slots * width_, 0);
    for (std::int64_t row : side.positions) {
      const std::int32_t rank = side.ranks[static_cast<std::size_t>(row)];
      const std::int32_t bin = bins[static_cast<std::size_t>(row)];
      if (rank < 0 || bin < 0) continue;
      ++counts[side.slot_of_rank[static_cast<std::size_t>(rank)] * width_ + static_cast<std::size_t>(bin)];
    }
    return counts;
  }

  const DriftDecisionTree& tree_;
  std::size_t width_;
  std::size_t x_present_, y_present_;
  std::vector<std::int64_t> x_slots_, y_slots_;
  std::vector<std::int64_t> x_left_, y_left_, x_total_, y_total_, x_right_, y_right_;
  std::size_t next_slot_ = 0;
};

// Categorical candidates: one category against every other row, missing values included.
class DriftCategoricalSweep : public CategoricalSweep {
 public:
  DriftCategoricalSweep(const DriftDecisionTree& tree, const SweepNode& node, const GroupedSide& x,
                        const GroupedSide& y)
      : tree_(tree), x_(x), y_(y), x_total_(tree.bins + 1, 0), y_total_(tree.bins + 1, 0) {
    // Every row of the node is on one side or the other: the node's counts when kept.
    SortedSide none;
    if (node.memo != nullptr) {
      present_bins(tree_, node, none, none, x_total_, y_total_);
      return;
    }
    add_bins(x_.rows, tree_.x_bins, x_total_);
    add_bins(x_.missing, tree_.x_bins, x_total_);
    add_bins(y_.rows, tree_.y_bins, y_total_);
    add_bins(y_.missing, tree_.y_bins, y_total_);
  }
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    std::vector<std::int64_t> x_left(tree_.bins + 1, 0);
    std::vector<std::int64_t> y_left(tree_.bins + 1, 0);
    add_bins(x_.group(x_group), tree_.x_bins, x_left);
    std::int64_t y_lhs = 0;
    if (y_group) {
      add_bins(y_.group(*y_group), tree_.y_bins, y_left);
      y_lhs = static_cast<std::int64_t>(y_.group(*y_group).size());
    }
    const auto num_lhs = static_cast<std::int64_t>(x_.group(x_group).size());
    const auto num_rhs = static_cast<std::int64_t>(x_.rows.size() + x_.missing.size()) - num_lhs;
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_rhs = static_cast<std::int64_t>(y_.rows.size() + y_.missing.size()) - y_lhs;
    std::optional<double> left = tree_.side_score(y_left, y_lhs, x_left, num_lhs);
    std::optional<double> right = tree_.side_score(minus(y_total_, y_left), y_rhs, minus(x_total_, x_left), num_rhs);
    return tree_.combined(left, right, num_lhs, num_rhs);
  }

 private:
  const DriftDecisionTree& tree_;
  const GroupedSide& x_;
  const GroupedSide& y_;
  std::vector<std::int64_t> x_total_, y_total_;
};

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
  return std::make_unique<DriftContinuousSweep>(*this, node, x, y);
}

std::unique_ptr<ContinuousSweep> DriftDecisionTree::slot_sweep(const SweepNode&, const RankedSlots& x,
                                                               const RankedSlots& y) const {
  return std::make_unique<DriftSlotSweep>(*this, x, y);
}

std::unique_ptr<CategoricalSweep> DriftDecisionTree::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                       const GroupedSide& y) const {
  if (ranked_) return ks_categorical_sweep(ks_, node, x, y);
  if (categories_) return categories_->categorical_sweep(node, x, y);
  return std::make_unique<DriftCategoricalSweep>(*this, node, x, y);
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
    const std::optional<double> value = category_drift(base, comparison, codes.jensen);
    return value ? nb::object(nb::float_(*value)) : nb::object(nb::none());
  }
  if (binned_ && native_ready()) {
    // The node's bins counted natively, the measure's arguments in its order (base first);
    // a side without a present value takes the measure itself.
    TreeNode& tree_node = as_node(node);
    std::vector<std::int64_t> base(bins + 1, 0);
    std::vector<std::int64_t> comparison(bins + 1, 0);
    add_bins(tree_node.x_rows().positions(), x_bins, base);
    add_bins(tree_node.y_rows().positions(), y_bins, comparison);
    const std::int64_t base_rows = tree_node.x_rows().count();
    const std::int64_t comparison_rows = tree_node.y_rows().count();
    if (base_rows < 2 || comparison_rows == 0) return nb::none();
    const std::int64_t base_present = base_rows - base[bins];
    const std::int64_t comparison_present = comparison_rows - comparison[bins];
    if (base_present > 0 && comparison_present > 0) {
      const std::optional<double> value =
          binned_drift(std::span<const std::int64_t>(base).first(bins), base_present,
                       std::span<const std::int64_t>(comparison).first(bins), comparison_present, jensen);
      if (value) return nb::float_(*value);
    }
  }
  if (ranked_ && !nb::detail::nb_inst_python_derived(self().ptr()) && x_frame().native.kind == ScalarKind::kFloat64 &&
      y_frame().native.kind == ScalarKind::kFloat64) {
    // The rank sweep scores the splits; the node's own score is the measure's, given the
    // arrays the masked accessors would answer, made from the rows here rather than through
    // the node's integer masks (an int64 array per node and frame, kept with the node).
    if (const auto columns = numeric_score_columns()) {
      TreeNode& tree_node = as_node(node);
      const std::vector<std::int64_t>& base_rows = tree_node.x_rows().positions();
      const std::vector<std::int64_t>& comparison_rows = tree_node.y_rows().positions();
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
  binned_ = false;
  ranked_measure_ = nb::object();
  ranked_ = false;
  categories_.reset();
  categorized_measure_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
