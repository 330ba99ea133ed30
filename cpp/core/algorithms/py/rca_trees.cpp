/*
 * Scores nodes and candidate splits for three kinds of root-cause tree built on
 * PellarBaseDecisionTree: drift of one column, a model metric, and drift of a target's
 * distribution given a feature. Splits can be scored in two ways. The generic way, score_split,
 * masks numpy arrays and calls the Python measure or metric on both sides. The native way first
 * turns rows into bins, flags or classes, then hands out sweeps that add up counts from candidate
 * to candidate. split_sweeper returns the tree itself while that prepared state still matches the
 * current settings, and nullptr otherwise. Both ways must keep the same rules for missing values,
 * small sides and ties, or a tree would change with the path taken.
 */
#include "core/algorithms/py/rca_trees.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

constexpr const char* kMetricsModule = "pellar_navlet._native.core.metrics.metrics";

nb::object numpy() { return common::py::cached_module("numpy"); }

// Python's str() of a value. The characters belong to a temporary str, so they are copied into the
// returned std::string before that object dies.
std::string text(nb::handle value) { return nb::borrow<nb::str>(nb::str(value)).c_str(); }

std::int64_t count_true(nb::handle mask) { return nb::cast<std::int64_t>(numpy().attr("count_nonzero")(mask)); }

// The two sides of a split over `values`: the rows that meet the condition, and the rows
// the engine's other child holds ("> value" for a continuous split, so a missing value is
// on neither side; the negation for a categorical one).
std::pair<nb::object, nb::object> split_sides(nb::handle values, nb::handle split_function, nb::handle split_value,
                                              const std::string& split_symbol) {
  // The bool dtype matters because the result is used as an index: an integer array of 0 and 1
  // would pick rows 0 and 1 instead of masking.
  nb::object left = numpy().attr("asarray")(split_function(values, split_value), "dtype"_a = "bool");
  nb::object right;
  // For values [1, NaN, 3] and a condition that holds up to 2, left is [T, F, F] and its negation
  // [F, T, T]. Joined with present, [T, F, T], the right side becomes [F, F, T], so the NaN row is
  // in neither mask and the two counts add up to 2, not 3.
  if (split_symbol == "<=") {
    nb::object present = numpy().attr("logical_not")(common::py::cached_module("pandas").attr("isna")(values));
    right = numpy().attr("logical_and")(numpy().attr("logical_not")(left), present);
  } else {
    // A missing value that fails the condition stays on this side, which is why the categorical
    // sweeps add the missing rows to their totals.
    right = numpy().attr("logical_not")(left);
  }
  return {left, right};
}

// Python's `a > b` on two scores.
bool greater(nb::handle a, nb::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
  // A negative result means the comparison raised in Python, for instance on types without an
  // order. The pending exception has to be carried on here, or it would surface at some later,
  // unrelated call.
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// The counterpart of greater for scores that are minimized. A NaN on either side gives false here
// too, so combine then stays with the left score.
bool less(nb::handle a, nb::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// The split score from the two side scores and the base rows on each side: a side alone
// when only it reaches `min_samples`, else the better of the two (left on ties and NaN), a
// None side giving way to the other.
nb::object combine(nb::object left, nb::object right, std::int64_t num_lhs, std::int64_t num_rhs,
                   std::int64_t min_samples, bool maximize) {
  const bool left_big = num_lhs >= min_samples;
  const bool right_big = num_rhs >= min_samples;
  // With min_samples 100, 150 base rows on the left and 40 on the right, the left score is
  // returned without looking at the right one. This test comes before the None checks, so a large
  // side without a score gives None even when the small side has one.
  if (left_big != right_big) return left_big ? left : right;
  // From here on both sides reach min_samples or neither does, so size no longer decides.
  if (left.is_none()) return right;
  if (right.is_none()) return left;
  // The right side has to be strictly better to win: 0.3 against 0.3 returns left, and a NaN on
  // either side makes the comparison false and returns left as well.
  if (maximize) return greater(right, left) ? right : left;
  return less(right, left) ? right : left;
}

// Indexing with a boolean mask keeps the marked rows in their order, so two columns cut with the
// same mask stay aligned row by row. The mask must be as long as the values.
nb::object masked(nb::handle values, nb::handle mask) { return values[mask]; }

}  // namespace

using namespace nb::literals;

// ---------------------------------------------------------------- drift tree

DriftDecisionTree::DriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                     PellarSettings settings, std::string score_feature, nb::object measure)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      score_feature(std::move(score_feature)),
      measure(std::move(measure)) {
  disjoint_mask = true;
  // Runs last because it reads the measure, the score feature and the frames and settings that the
  // base constructor has set up.
  prepare_native();
}

namespace {

constexpr const char* kDriftMeasuresModule = "pellar_navlet._native.core.measures.drift_measures";
constexpr const char* kHandlersModule = "pellar_navlet._native.core.calculation_handlers";

}  // namespace

// Looks the score feature up in each frame separately, since it may sit at a different position in
// each. The pointers refer to the frames' own columns and are not owned by the caller. Binning and
// ranking work on doubles, so one non-numeric column is enough to give no result.
std::optional<std::pair<const TreeColumn*, const TreeColumn*>> DriftDecisionTree::numeric_score_columns() {
  std::size_t xj = 0;
  std::size_t yj = 0;
  try {
    xj = x_frame().column_index(score_feature);
    yj = y_frame().column_index(score_feature);
  } catch (...) {
    return std::nullopt;  // the generic path reports the missing column
  }
  const TreeColumn& x_column = x_frame().native.columns[xj];
  const TreeColumn& y_column = y_frame().native.columns[yj];
  if (!x_column.numeric || !y_column.numeric) return std::nullopt;
  return std::make_pair(&x_column, &y_column);
}

// Chooses the native form from the measure: the Kolmogorov-Smirnov test goes to prepare_ranked,
// PSI and Jensen-Shannon get one bin per row, and other measures get nothing. Each early return
// before the end leaves binned_ unset, so that split_sweeper later returns nullptr and score_split
// does the work.
void DriftDecisionTree::prepare_native() {
  nb::module_ measures = common::py::import_module(kDriftMeasuresModule);
  // The measure is recognized by identity, not by name. A wrapper around a built-in measure
  // therefore takes the generic path, where its own code is run.
  if (measure.is(measures.attr("kolmogorov_smirnov"))) {
    prepare_ranked();
    return;
  }
  const bool is_psi = measure.is(measures.attr("psi"));
  // Past the next test the measure is one of two, so this flag alone tells binned_drift which
  // formula to use: false means PSI.
  jensen = measure.is(measures.attr("jensen_shannon"));
  if (!is_psi && !jensen) return;
  // A row can keep one bin through the whole tree only when the edges are given beforehand. That
  // fixed bin is what lets the sweeps add and subtract counts.
  if (!config.contains("breakpoints") || config["breakpoints"].is_none()) return;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) return;
  const auto columns = numeric_score_columns();
  if (!columns) return;
  const TreeColumn& x_column = *columns->first;
  const TreeColumn& y_column = *columns->second;
  std::vector<double> edges;
  // Converting to float64 and flattening accepts lists, integers and arrays of other shapes alike.
  for (nb::handle edge : numpy().attr("asarray")(config["breakpoints"], "dtype"_a = "float64").attr("ravel")()) {
    edges.push_back(nb::cast<double>(edge));
  }
  // Edges such as 0, 10, 20 give 2 bins, and a single edge gives none. Unsorted edges do not
  // describe consecutive bins, so they are left to the generic path.
  if (edges.size() < 2 || !std::is_sorted(edges.begin(), edges.end())) return;
  bins = edges.size() - 1;
  x_bins.resize(x_column.values.size());
  y_bins.resize(y_column.values.size());
  // The bins are indexed by row number in the whole frame, which is how add_bins looks them up for
  // the rows of a node. A negative bin means the row is not counted in a bin.
  for (std::size_t i = 0; i < x_bins.size(); ++i) x_bins[i] = bucket_of(x_column.values[i], edges);
  for (std::size_t i = 0; i < y_bins.size(); ++i) y_bins[i] = bucket_of(y_column.values[i], edges);
  // Kept so that native_ready can tell whether the bins still belong to the current measure and
  // breakpoints. Holding the references also keeps the identity test sound, since the objects
  // cannot be freed and their addresses reused.
  binned_measure_ = measure;
  binned_edges_ = config["breakpoints"];
  // Set last, so that the flag is never true with half-filled bins.
  binned_ = true;
}

// The rank test works on the scores themselves, so neither breakpoints nor bins are needed. The
// limits copied into ks_ here are brought up to date by native_ready before a sweep is made.
void DriftDecisionTree::prepare_ranked() {
  const auto columns = numeric_score_columns();
  if (!columns) return;
  const TreeColumn& x_column = *columns->first;
  const TreeColumn& y_column = *columns->second;
  ks_.x_scores = x_column.values;
  ks_.y_scores = y_column.values;
  ks_.min_samples = min_samples;
  ks_.maximize = maximize;
  ks_.asymptotic = [](double statistic, std::int64_t n1, std::int64_t n2, bool after_exact) {
    // This callback touches Python objects, so it takes the interpreter lock itself and does not
    // rely on its caller holding it. Taking it again on a thread that already has it is allowed.
    nb::gil_scoped_acquire gil;
    if (after_exact) {
      // The generic path's scipy call warns the same way when it switches methods.
      common::py::cached_module("warnings")
          .attr("warn")("ks_2samp: Exact calculation unsuccessful. Switching to method=asymp.",
                        common::py::cached_module("builtins").attr("RuntimeWarning"));
    }
    return measures::py::ks_asymptotic_pvalue(statistic, n1, n2);
  };
  // The ranked scores belong to this measure and this column. If either field is reassigned later,
  // native_ready turns the native path off.
  ranked_measure_ = measure;
  ranked_feature_ = score_feature;
  ranked_ = true;
}

// Asked again for each sweeper, because the tree's fields and settings can change after
// construction. Debug mode also rules out the native path, since the lines about both sides of a
// split are written in score_split and nowhere in the sweeps.
bool DriftDecisionTree::native_ready() const {
  if (ranked_) {
    if (debug_enabled() || !measure.is(ranked_measure_) || score_feature != ranked_feature_) return false;
    // The settings may have changed since; the sweeps are made after this check.
    if (ks_.min_samples != min_samples) ks_.min_samples = min_samples;
    if (ks_.maximize != maximize) ks_.maximize = maximize;
    // A handler of the user's for arrays takes the place of the built-in test.
    return calculation_handlers::py::get_calculation_handler("ks_2samp", numpy().attr("ndarray")).is_none();
  }
  if (!binned_ || debug_enabled() || !measure.is(binned_measure_)) return false;
  // The breakpoints must be the very object the bins were made from. Replacing it with another
  // list of equal edges is enough to fall back to score_split.
  if (!config.contains("breakpoints") || !config["breakpoints"].is(binned_edges_)) return false;
  if (config.contains("is_categorical") && common::py::truth(config["is_categorical"])) return false;
  // A histogram handler of the user's for arrays takes the place of the default binning.
  nb::object handler = common::py::import_module(kHandlersModule)
                           .attr("get_histogram_calculator")(common::py::cached_module("numpy").attr("ndarray"));
  // Native bins stand for the default histogram, so any other registered handler has to be run by
  // the generic path.
  return handler.is(common::py::import_module(kHandlersModule).attr("default_histogram_handler"));
}

// The returned pointer is the tree itself and is not owned by the caller. It is through this check
// that continuous_sweep and categorical_sweep may rely on prepared bins or ranks.
const SplitSweeper* DriftDecisionTree::split_sweeper() const { return native_ready() ? this : nullptr; }

// Applies the same floor as measured: at least 2 base rows and 1 comparison row, else no score.
// Row counts are passed apart from the bins because they can differ: of 10 rows with one outside
// the bins, the counts add up to 9 while the row count stays 10. Both spans must hold at least
// `bins` entries.
std::optional<double> DriftDecisionTree::side_score(std::span<const std::int64_t> comparison_bins,
                                                    std::int64_t comparison_rows,
                                                    std::span<const std::int64_t> base_bins,
                                                    std::int64_t base_rows) const {
  if (base_rows < 2 || comparison_rows == 0) return std::nullopt;
  return binned_drift(comparison_bins.first(bins), comparison_rows, base_bins.first(bins), base_rows, jensen);
}

namespace {

// The native form of `combine`, with the 2-row floor of the sides.
std::optional<double> combine_native(std::optional<double> left, std::optional<double> right, std::int64_t num_lhs,
                                     std::int64_t num_rhs, std::int64_t min_samples, bool maximize) {
  // Mirrors the early return in the generic score_split: a side with 0 or 1 base rows rejects the
  // candidate altogether, before min_samples or the other side's score can matter.
  if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
  return combine_sides(left, right, num_lhs, num_rhs, min_samples, maximize);
}

}  // namespace

// Reads min_samples and maximize from the tree at the time of the call, so the binned sweeps need
// no refreshed copy of them as ks_ does.
std::optional<double> DriftDecisionTree::combined(std::optional<double> left, std::optional<double> right,
                                                  std::int64_t num_lhs, std::int64_t num_rhs) const {
  return combine_native(left, right, num_lhs, num_rhs, min_samples, maximize);
}

namespace {

// Adds rows to counts that are already there and never resets them, which lets the sweeps extend a
// left side step by step. The rows are row numbers of the frame, not positions within the node.
void add_bins(std::span<const std::int64_t> rows, const std::vector<std::int32_t>& bins,
              std::vector<std::int64_t>& counts) {
  for (std::int64_t row : rows) {
    const std::int32_t bin = bins[static_cast<std::size_t>(row)];
    // Rows without a bin are skipped here but still count in the row totals given to side_score.
    if (bin >= 0) ++counts[static_cast<std::size_t>(bin)];
  }
}

// Gets the right side without visiting its rows: a total of [5, 3] less a left part of [2, 3]
// leaves [3, 0]. Both vectors must have the same length, and the part must come from rows included
// in the total, or counts would go negative.
std::vector<std::int64_t> minus(const std::vector<std::int64_t>& total, const std::vector<std::int64_t>& part) {
  std::vector<std::int64_t> rest(total.size());
  for (std::size_t i = 0; i < total.size(); ++i) rest[i] = total[i] - part[i];
  return rest;
}

// Continuous candidates: the left side grows along the sorted rows; the right side is the
// other present rows, as the engine's "> value" child holds them.
class DriftContinuousSweep : public ContinuousSweep {
 public:
  // Counts the whole node once, so that a candidate needs just its left counts and a subtraction.
  // The tree and both sides are held by reference and must outlive the sweep.
  DriftContinuousSweep(const DriftDecisionTree& tree, const SortedSide& x, const SortedSide& y)
      : tree_(tree), x_(x), y_(y), x_left_(tree.bins, 0), y_left_(tree.bins, 0), x_total_(tree.bins, 0),
        y_total_(tree.bins, 0) {
    add_bins(x_.rows, tree_.x_bins, x_total_);
    add_bins(y_.rows, tree_.y_bins, y_total_);
  }
  // x_left and y_left say how many of the leading sorted rows lie on the left, and they must not
  // shrink between calls. A call adds just the rows that are new: after x_left 3, a call with 5
  // adds the rows at positions 3 and 4. A smaller value would make the subspan length wrap around.
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    add_bins(std::span<const std::int64_t>(x_.rows).subspan(x_done_, x_left - x_done_), tree_.x_bins, x_left_);
    add_bins(std::span<const std::int64_t>(y_.rows).subspan(y_done_, y_left - y_done_), tree_.y_bins, y_left_);
    // The marks move before the early return below. The rows have been added already, and a
    // candidate rejected for its size would otherwise have them counted again by the next call.
    x_done_ = x_left;
    y_done_ = y_left;
    const auto num_lhs = static_cast<std::int64_t>(x_left);
    const auto num_rhs = static_cast<std::int64_t>(x_.rows.size() - x_left);
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_lhs = static_cast<std::int64_t>(y_left);
    const auto y_rhs = static_cast<std::int64_t>(y_.rows.size() - y_left);
    // Comparison counts go first and base counts second, the same order in which score_split hands
    // the two arrays to measured.
    std::optional<double> left = tree_.side_score(y_left_, y_lhs, x_left_, num_lhs);
    std::optional<double> right = tree_.side_score(minus(y_total_, y_left_), y_rhs, minus(x_total_, x_left_), num_rhs);
    return tree_.combined(left, right, num_lhs, num_rhs);
  }

 private:
  const DriftDecisionTree& tree_;
  const SortedSide& x_;
  const SortedSide& y_;
  // The totals stay as the constructor made them, while the left counts grow with each call and
  // always match x_done_ and y_done_.
  std::vector<std::int64_t> x_left_, y_left_, x_total_, y_total_;
  std::size_t x_done_ = 0;
  std::size_t y_done_ = 0;
};

// Categorical candidates: one category against every other row, missing values included.
class DriftCategoricalSweep : public CategoricalSweep {
 public:
  // Missing rows go into the totals, so subtracting a category leaves them on the right. That
  // matches the plain negation split_sides uses for conditions other than "<=".
  DriftCategoricalSweep(const DriftDecisionTree& tree, const GroupedSide& x, const GroupedSide& y)
      : tree_(tree), x_(x), y_(y), x_total_(tree.bins, 0), y_total_(tree.bins, 0) {
    add_bins(x_.rows, tree_.x_bins, x_total_);
    add_bins(x_.missing, tree_.x_bins, x_total_);
    add_bins(y_.rows, tree_.y_bins, y_total_);
    add_bins(y_.missing, tree_.y_bins, y_total_);
  }
  // The left counts start from zero for each category, because categories share no rows. Unlike
  // the continuous sweep, this one keeps no state between calls, so the categories may come in any
  // order.
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    std::vector<std::int64_t> x_left(tree_.bins, 0);
    std::vector<std::int64_t> y_left(tree_.bins, 0);
    add_bins(x_.group(x_group), tree_.x_bins, x_left);
    std::int64_t y_lhs = 0;
    // A category may occur in the base rows and not in the comparison rows. The left bins then
    // stay at zero with y_lhs 0, and side_score gives that side no score.
    if (y_group) {
      add_bins(y_.group(*y_group), tree_.y_bins, y_left);
      y_lhs = static_cast<std::int64_t>(y_.group(*y_group).size());
    }
    const auto num_lhs = static_cast<std::int64_t>(x_.group(x_group).size());
    // With 10 grouped rows, 2 missing ones and a category of 4, the right side has 12 - 4 = 8
    // rows.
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

}  // namespace

// prepare_native sets at most one of ranked_ and binned_, so whatever is not ranked is binned. The
// binned sweep keeps a reference to this tree, which must therefore stay alive as long as the
// sweep.
std::unique_ptr<ContinuousSweep> DriftDecisionTree::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                                     const SortedSide& y) const {
  if (ranked_) return ks_continuous_sweep(ks_, node, x, y);
  return std::make_unique<DriftContinuousSweep>(*this, x, y);
}

std::unique_ptr<CategoricalSweep> DriftDecisionTree::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                       const GroupedSide& y) const {
  if (ranked_) return ks_categorical_sweep(ks_, node, x, y);
  return std::make_unique<DriftCategoricalSweep>(*this, x, y);
}

// A split on the scored column would confine each side to a part of the very values being
// compared, so that column is ruled out on top of what the base class excludes.
bool DriftDecisionTree::is_split_feature(const std::string& column) {
  if (!PellarBaseDecisionTree::is_split_feature(column)) return false;
  return column != score_feature;
}

// The row counts are given by role, base and comparison, and not read off the arrays, because
// callers do not all pass the two arrays in the same order.
nb::object DriftDecisionTree::measured(nb::handle first, nb::handle second, std::int64_t base_rows,
                                       std::int64_t comparison_rows) {
  // Too few base rows or no comparison rows: no drift can be measured.
  if (base_rows < 2 || comparison_rows == 0) return nb::none();
  // The whole config is passed as keyword arguments, so the measure has to accept its keys. The
  // call returns a new reference, which nb::steal takes over, and a null result means that Python
  // raised.
  PyObject* result = PyObject_Call(measure.ptr(), nb::make_tuple(first, second).ptr(), config.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result).attr("value");
}

// Scores all rows of the node without a min_samples test. The result is None when measured finds
// too few rows.
nb::object DriftDecisionTree::calculate_score(nb::handle node) {
  nb::str feature(score_feature.c_str());
  nb::object base = get_x_masked_feature(node, feature);
  nb::object comparison = get_y_masked_feature(node, feature);
  return measured(base, comparison, nb::len(base), nb::len(comparison));
}

// The masks are computed on the split feature and then applied to the score feature. This works
// because both come from the same node and so have the same rows in the same order. Only base rows
// are held against the 2-row floor and min_samples, while comparison rows merely have to exist for
// a side to get a score.
nb::object DriftDecisionTree::score_split(nb::handle node, const std::string& split_feature,
                                          nb::handle split_function, nb::handle split_value,
                                          const std::string& split_symbol) {
  nb::str feature(score_feature.c_str());
  nb::str split(split_feature.c_str());
  nb::object base = get_x_masked_feature(node, feature);
  nb::object comparison = get_y_masked_feature(node, feature);
  // The same condition cuts both frames, so a side compares base and comparison rows that meet the
  // same rule.
  auto [x_lhs, x_rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  auto [y_lhs, y_rhs] = split_sides(get_y_masked_feature(node, split), split_function, split_value, split_symbol);
  const std::int64_t num_lhs = count_true(x_lhs);
  const std::int64_t num_rhs = count_true(x_rhs);
  if (num_lhs < 2 || num_rhs < 2) return nb::none();
  nb::object left = measured(masked(comparison, y_lhs), masked(base, x_lhs), num_lhs, count_true(y_lhs));
  nb::object right = measured(masked(comparison, y_rhs), masked(base, x_rhs), num_rhs, count_true(y_rhs));
  // The texts are built inside this test because formatting the split value and the scores calls
  // into Python.
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + " members not " + condition + " = " +
          std::to_string(num_rhs) + " members");
    debug("Score for feature " + score_feature + " where " + condition + " is " + text(left));
    debug("Score for feature " + score_feature + " where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

std::string DriftDecisionTree::get_title() { return "Feature [" + score_feature + "] Drift RCA Decision Tree"; }

// Reports the Python objects held here to the cycle collector. A nonzero result asks for the walk
// to stop and has to be returned at once. The remembered objects may be the same as the public
// ones, but each is a reference of its own and has to be visited, or the collector's count would
// not come out.
int DriftDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, measure, binned_measure_, binned_edges_, ranked_measure_);
}

// Drops the references reported by traverse, so that a cycle through the tree can be freed. The
// bins stay, as they hold no Python objects.
void DriftDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  measure = nb::object();
  binned_measure_ = nb::object();
  binned_edges_ = nb::object();
  // The flags fall with the objects: native_ready then returns before it compares against an
  // emptied reference.
  binned_ = false;
  ranked_measure_ = nb::object();
  ranked_ = false;
}

// ---------------------------------------------------------------- metric tree

MetricDecisionTree::MetricDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                       PellarSettings settings, nb::object metric, nb::object model,
                                       nb::object predictions, nb::object protected_values, bool use_metric_diff)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      protected_values(std::move(protected_values)),
      metric(std::move(metric)),
      model(std::move(model)),
      predictions(std::move(predictions)),
      use_metric_diff(use_metric_diff) {
  // The parameters have the members' names and have already been moved from, so `this->` is needed
  // to read the members and not the emptied parameters.
  if (this->model.is_none() && this->predictions.is_none()) {
    throw common::InvalidArgument("No model or model predictions provided in the config.");
  }
  // Given predictions take precedence, and the model is called only without them. It predicts once
  // for the whole x frame, and nodes later pick their rows from the result.
  if (this->predictions.is_none()) this->predictions = this->model.attr("predict")(x_frame().array);
  this->predictions = numpy().attr("asarray")(this->predictions);
  // None has to stay None, since later tests take it to mean that there are no protected values.
  // asarray would wrap it in an array that no longer passes is_none.
  if (!this->protected_values.is_none()) this->protected_values = numpy().attr("asarray")(this->protected_values);
  // Comes after the conversions, because the flags are tied to the identity of the final arrays
  // and not to the objects passed in.
  prepare_native();
}

namespace {

constexpr const char* kAccuracyModule = "pellar_navlet._native.core.metrics.accuracy";
constexpr const char* kBiasModule = "pellar_navlet._native.core.metrics.bias";

// The built-in metrics whose value is a ratio of confusion counts: (family module, name,
// rate, the accuracy metric the bias metric reads its value from, if any).
struct CountedMetric {
  const char* module;
  const char* name;
  CountedRate rate;
  // Null when the value is read from no other metric. Otherwise native_ready must also look for a
  // handler on the named accuracy metric, since that would change the result just as well.
  const char* through;
};

// The names are looked up as attributes of their modules, so an entry must carry the exact name of
// its function. Several metrics can share a rate: equal_odds_tpr and equal_opportunity both use
// the true positive rate.
constexpr CountedMetric kCountedMetrics[] = {
    {kAccuracyModule, "accuracy", CountedRate::kAccuracy, nullptr},
    {kAccuracyModule, "true_pos_rate", CountedRate::kTruePositiveRate, nullptr},
    {kAccuracyModule, "true_neg_rate", CountedRate::kTrueNegativeRate, nullptr},
    {kBiasModule, "demographic_parity", CountedRate::kSelectionRate, nullptr},
    {kBiasModule, "equal_odds_tpr", CountedRate::kTruePositiveRate, "true_pos_rate"},
    {kBiasModule, "equal_opportunity", CountedRate::kTruePositiveRate, "true_pos_rate"},
    {kBiasModule, "equal_odds_tnr", CountedRate::kTrueNegativeRate, "true_neg_rate"},
};

// Compares with the function that the module holds at the time of the call, by identity. A user's
// metric with the same name as a built-in one therefore gives nullptr and is called through
// Python.
const CountedMetric* counted_metric(nb::handle metric) {
  for (const CountedMetric& entry : kCountedMetrics) {
    if (metric.is(common::py::import_module(entry.module).attr(entry.name))) return &entry;
  }
  return nullptr;
}

// Whether a handler of the user's for arrays takes the place of the built-in metric.
bool handled(const char* module, const char* name) {
  return !common::py::import_module(module)
              .attr("get_proxy_metric_handler")(name, common::py::cached_module("numpy").attr("ndarray"))
              .is_none();
}

// A key that is absent and a key set to None give the same result.
nb::object setting(const nb::dict& config, const char* key) {
  return config.contains(key) ? nb::object(config[key]) : nb::none();
}

// The settings the flags are worked out from, to tell later whether they still hold.
nb::tuple outcome_settings(const nb::dict& config) {
  // The tuple holds references, so the remembered objects stay alive and a new object cannot turn
  // up at the address of an old one.
  return nb::make_tuple(setting(config, "positive_outcome_label"), setting(config, "negative_outcome_label"),
                        setting(config, "privileged"), setting(config, "unprivileged"));
}

// Compares by identity and not by value: a new list with the same group members counts as a change
// and sends the tree to the generic path.
bool same_objects(nb::handle left, nb::handle right) {
  // An object that was never set or has been cleared is not valid, which has to be found out
  // before nb::len reads it.
  if (!left.is_valid() || !right.is_valid() || nb::len(left) != nb::len(right)) return false;
  for (std::size_t i = 0; i < nb::len(left); ++i) {
    if (!left[i].is(right[i])) return false;
  }
  return true;
}

}  // namespace

// Gives each row one byte of flags: whether the prediction equals the label, whether the label is
// the positive or the negative outcome, whether the prediction is positive, and for differences
// the row's group. A node's confusion counts are then sums over its rows' flags. Any early return
// leaves counted_ false, and score_split is used.
void MetricDecisionTree::prepare_native() {
  const CountedMetric* counted = counted_metric(metric);
  if (counted == nullptr) return;
  // The flags need a label column and exactly one prediction per row. Anything else is left for
  // the metric itself to handle.
  if (y_frame().columns.empty() || nb::len(predictions) != static_cast<std::size_t>(number_of_samples)) return;
  if (use_metric_diff &&
      (protected_values.is_none() || nb::len(protected_values) != static_cast<std::size_t>(number_of_samples))) {
    return;
  }
  // The label is the first column of the y frame, as in get_target. The two must agree, or the
  // native and the generic score would use different labels.
  nb::object labels = y_frame().array[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
  // Each row compared as the metrics compare a column pair or a column and an outcome:
  // numbers natively, else with ==. The comparisons are element by element, so the flags
  // of a node's rows are the ones the metric would find on them.
  metrics::py::LabelColumn pred = metrics::py::read_labels(predictions);
  metrics::py::LabelColumn label = metrics::py::read_labels(labels);
  if (pred.size() != label.size()) return;
  std::vector<std::uint8_t> flags(pred.size(), 0);
  if (pred.numeric && label.numeric) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      // Runs the metrics' own comparison on spans of length one, so its result is 1 or 0 for this
      // row: prediction 1 with label 1 sets the flag, prediction 1 with label 0 does not.
      flags[i] = metrics::count_equal(pred.values.subspan(i, 1), label.values.subspan(i, 1)) != 0 ? 1 : 0;
    }
  } else {
    nb::list left = metrics::py::column_objects(pred);
    nb::list right = metrics::py::column_objects(label);
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = metrics::py::python_equal(left[i], right[i]) ? 1 : 0;
  }
  // Combines with OR, so the flags set earlier on a row are kept. `marked` must have an entry for
  // each row.
  auto mark = [&](const std::vector<std::uint8_t>& marked, std::uint8_t flag) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (marked[i] != 0) flags[i] |= flag;
    }
  };
  // An outcome that is not in the config is compared as None.
  const nb::object positive = setting(config, "positive_outcome_label");
  const nb::object negative = setting(config, "negative_outcome_label");
  // The rates compare labels with an outcome as they compare the pair: natively when both
  // columns are numeric, else as Python objects; the selection rate reads predictions alone.
  auto outcome_labels = [&](nb::handle outcome) {
    if (pred.numeric && label.numeric) return metrics::py::flags_equal(label, outcome);
    nb::list objects = metrics::py::column_objects(label);
    std::vector<std::uint8_t> equal(objects.size(), 0);
    for (std::size_t i = 0; i < equal.size(); ++i) equal[i] = metrics::py::python_equal(objects[i], outcome) ? 1 : 0;
    return equal;
  };
  mark(outcome_labels(positive), row_flag::kPositiveLabel);
  mark(outcome_labels(negative), row_flag::kNegativeLabel);
  mark(metrics::py::flags_equal(pred, positive), row_flag::kPositivePrediction);
  if (use_metric_diff) {
    // The groups as the difference selects them, over all rows at once.
    try {
      for (auto [key, flag] : {std::pair{"privileged", row_flag::kPrivileged},
                               std::pair{"unprivileged", row_flag::kUnprivileged}}) {
        nb::object members = metrics::py::group_mask(protected_values, setting(config, key));
        metrics::py::LabelColumn chosen = metrics::py::read_labels(members);
        // One membership value per row is needed, because mark reads `chosen` along the full
        // length of the flags.
        if (chosen.size() != flags.size()) return;
        // Rows in neither group get neither flag. They still count in the row totals that decide
        // on the size of a side.
        mark(metrics::py::flags_equal(chosen, nb::bool_(true)), flag);
      }
    } catch (nb::python_error&) {
      return;  // the generic path reports it
    } catch (std::exception&) {
      return;
    }
  }
  // Everything is stored together at the end, with counted_ last, so that the flags and the
  // remembered settings always describe the same state.
  row_flags = std::move(flags);
  rate = counted->rate;
  counted_metric_ = metric;
  counted_predictions_ = predictions;
  counted_protected_ = protected_values;
  counted_settings_ = outcome_settings(config);
  counted_difference_ = use_metric_diff;
  counted_ = true;
}

// The flags hold only for the metric, predictions, protected values, settings and difference mode
// they were made from, so a change to one of them turns the native path off. Debug mode does too,
// as the sweeps write no debug lines. The handlers are looked up anew because they can be
// registered after construction.
bool MetricDecisionTree::native_ready() const {
  if (!counted_ || debug_enabled() || use_metric_diff != counted_difference_ || !metric.is(counted_metric_) ||
      !predictions.is(counted_predictions_) || !protected_values.is(counted_protected_) ||
      !same_objects(outcome_settings(config), counted_settings_)) {
    return false;
  }
  // The table entry is needed for its module and name. It is searched again here and can be
  // missing if the module's attribute has been replaced since.
  const CountedMetric* counted = counted_metric(metric);
  if (counted == nullptr || handled(counted->module, counted->name)) return false;
  // For equal_opportunity this means that a handler registered for true_pos_rate rules out the
  // native path as well, even with none registered for equal_opportunity.
  if (counted->through != nullptr && handled(kAccuracyModule, counted->through)) return false;
  if (use_metric_diff) {
    // Neither a handler of the difference itself for arrays.
    nb::object handler = common::py::import_module(kHandlersModule)
                             .attr("get_calculation_handler")("metric_diff",
                                                              common::py::cached_module("numpy").attr("ndarray"));
    if (!handler.is_none()) return false;
  }
  return true;
}

// nullptr sends the candidates to score_split. The tree must be asked again after a change of
// settings, as the answer holds for the moment of the call.
const SplitSweeper* MetricDecisionTree::split_sweeper() const { return native_ready() ? this : nullptr; }

namespace {

class RateContinuousSweep : public ContinuousSweep {
 public:
  // Only the x side is taken, since the labels are already part of the row flags. As in the drift
  // sweep, the node is counted once here and the tree and the side must outlive the sweep.
  RateContinuousSweep(const MetricDecisionTree& tree, const SortedSide& x) : tree_(tree), x_(x) {
    total_.add_rows(x.rows, tree.row_flags);
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t) override {
    // Adds just the rows that have joined the left side since the last call, so x_left must not
    // shrink: going from 10 to 12 reads two rows.
    left_.add_rows(std::span<const std::int64_t>(x_.rows).subspan(done_, x_left - done_), tree_.row_flags);
    done_ = x_left;
    const auto num_lhs = static_cast<std::int64_t>(x_left);
    const auto num_rhs = static_cast<std::int64_t>(x_.rows.size() - x_left);
    // Both sides are scored before combine_native applies its 2-row floor, so counted_score has to
    // cope with the counts of very small sides.
    return combine_native(tree_.counted_score(left_), tree_.counted_score(total_ - left_), num_lhs, num_rhs,
                          tree_.min_samples, tree_.maximize);
  }

 private:
  const MetricDecisionTree& tree_;
  const SortedSide& x_;
  GroupedConfusion total_;
  GroupedConfusion left_;
  // How many of the sorted rows left_ already includes.
  std::size_t done_ = 0;
};

class RateCategoricalSweep : public CategoricalSweep {
 public:
  // The total covers the missing rows too, so that subtracting a category leaves them on the
  // right, as the negated condition does in score_split.
  RateCategoricalSweep(const MetricDecisionTree& tree, const GroupedSide& x) : tree_(tree), x_(x) {
    total_.add_rows(x.rows, tree.row_flags);
    total_.add_rows(x.missing, tree.row_flags);
  }
  // Categories share no rows, so the left side is counted from zero and the order of calls does
  // not matter. The y group is not needed, because the flags already carry the label.
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    GroupedConfusion left;
    left.add_rows(x_.group(x_group), tree_.row_flags);
    const std::int64_t num_lhs = left.all.rows;
    const std::int64_t num_rhs = total_.all.rows - num_lhs;
    return combine_native(tree_.counted_score(left), tree_.counted_score(total_ - left), num_lhs, num_rhs,
                          tree_.min_samples, tree_.maximize);
  }

 private:
  const MetricDecisionTree& tree_;
  const GroupedSide& x_;
  GroupedConfusion total_;
};

}  // namespace

// The same counts serve both forms of the score. use_metric_diff selects the difference between
// the groups, and native_ready makes sure that it still has the value the flags were made with.
double MetricDecisionTree::counted_score(const GroupedConfusion& counts) const {
  return grouped_rate(rate, use_metric_diff, counts);
}

std::unique_ptr<ContinuousSweep> MetricDecisionTree::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                      const SortedSide&) const {
  return std::make_unique<RateContinuousSweep>(*this, x);
}

std::unique_ptr<CategoricalSweep> MetricDecisionTree::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                        const GroupedSide&) const {
  return std::make_unique<RateCategoricalSweep>(*this, x);
}

// There is one prediction per x row, so the node's x row numbers select the matching predictions.
nb::object MetricDecisionTree::get_predictions(nb::handle node) {
  if (predictions.is_none()) return nb::none();
  return predictions[as_node(node).x_int_mask()];
}

// Must be called only when there are protected values, as None cannot be indexed.
// score_masked_segment tests for that first.
nb::object MetricDecisionTree::get_protected(nb::handle node) { return protected_values[as_node(node).x_int_mask()]; }

// Indexing with a full slice and column 0 gives a one-dimensional array, the same shape as a
// column of predictions.
nb::object MetricDecisionTree::get_target(nb::handle node) {
  nb::object rows = get_y_masked(node);
  return rows[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
}

// Scores the node's rows that the mask selects, or all of them when the mask is None. Data,
// predictions, labels and protected values are cut with the same mask, which keeps them aligned
// row by row. Everything goes to the metric by keyword, so its parameter names are what counts and
// not their order.
nb::object MetricDecisionTree::score_masked_segment(nb::handle node, nb::handle mask) {
  nb::dict arguments;
  auto pick = [&](nb::object values) { return mask.is_none() ? values : masked(values, mask); };
  arguments["data"] = pick(get_x_masked(node));
  arguments["pred"] = pick(get_predictions(node));
  arguments["label"] = pick(get_target(node));
  if (!protected_values.is_none()) arguments["protected"] = pick(get_protected(node));
  // Keys absent from the config are not passed at all, so the metric's own defaults apply and are
  // not overridden by None.
  for (const char* key : {"positive_outcome_label", "negative_outcome_label", "privileged", "unprivileged"}) {
    if (config.contains(key)) arguments[key] = config[key];
  }
  if (use_metric_diff) {
    arguments["metric"] = metric;
    nb::object diff = common::py::import_module(kMetricsModule).attr("metric_diff");
    PyObject* result = PyObject_Call(diff.ptr(), nb::tuple().ptr(), arguments.ptr());
    if (result == nullptr) throw nb::python_error();
    // The difference function returns its results keyed by metric name, unlike a single metric,
    // whose result carries its number in `value`.
    return nb::steal(result)[metric.attr("__name__")];
  }
  PyObject* result = PyObject_Call(metric.ptr(), nb::tuple().ptr(), arguments.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result).attr("value");
}

nb::object MetricDecisionTree::calculate_score(nb::handle node) { return score_masked_segment(node, nb::none()); }

// Only the x rows are tested against the condition, because predictions and labels belong to the
// same rows and can share the resulting masks. The mask of one side is applied to all arrays in
// score_masked_segment.
nb::object MetricDecisionTree::score_split(nb::handle node, const std::string& split_feature,
                                           nb::handle split_function, nb::handle split_value,
                                           const std::string& split_symbol) {
  nb::str split(split_feature.c_str());
  auto [lhs, rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  const std::int64_t num_lhs = count_true(lhs);
  const std::int64_t num_rhs = count_true(rhs);
  if (num_lhs < 2 || num_rhs < 2) return nb::none();
  nb::object left = score_masked_segment(node, lhs);
  nb::object right = score_masked_segment(node, rhs);
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + " members not " + condition + " = " +
          std::to_string(num_rhs) + " members");
    debug("Score where " + condition + " is " + text(left));
    debug("Score where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

std::string MetricDecisionTree::get_title() {
  return text(metric.attr("__name__")) + " metric RCA Decision Tree";
}

// The remembered objects are references in their own right, so they are visited in addition to the
// public fields, even where both point to the same object.
int MetricDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, protected_values, metric, model, predictions, counted_metric_,
                               counted_predictions_, counted_protected_, counted_settings_);
}

// Releases what traverse reports and turns counted_ off, so native_ready stops before it looks at
// the emptied objects. The row flags are plain bytes and can stay.
void MetricDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  protected_values = nb::object();
  metric = nb::object();
  model = nb::object();
  predictions = nb::object();
  counted_metric_ = nb::object();
  counted_predictions_ = nb::object();
  counted_protected_ = nb::object();
  counted_settings_ = nb::object();
  counted_ = false;
}

// ---------------------------------------------------------------- concept-drift tree

namespace {

// The values of a column with the missing ones left out.
nb::object present(nb::handle values) {
  // Converts to an array first, so that a plain list can be masked too. For [1, None, 3] the
  // result holds 1 and 3.
  nb::object array = numpy().attr("asarray")(values);
  nb::object missing = common::py::cached_module("pandas").attr("isna")(array);
  return array[numpy().attr("logical_not")(missing)];
}

// Goes through Python's float(), so integers and numpy scalars are accepted, and a value that
// cannot be converted raises.
double as_double(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

}  // namespace

ConceptDriftDecisionTree::ConceptDriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples,
                                                   std::int64_t max_depth, PellarSettings settings,
                                                   std::string score_feature, std::string target_feature,
                                                   nb::object measure, std::int64_t number_of_bins)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      score_feature(std::move(score_feature)),
      target_feature(std::move(target_feature)),
      measure(std::move(measure)),
      number_of_bins(number_of_bins) {
  disjoint_mask = true;
  auto column = [](const ConvertedFrame& frame, const std::string& name) -> nb::object {
    const std::size_t j = frame.column_index(name);
    return frame.array[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
  };
  // The x rows come first and the y rows after them, and native_ready relies on that order to cut
  // the classes apart again. Joining both frames gives base and comparison the same bins and
  // categories, without which their tables could not be compared.
  feature_values_all = numpy().attr("concatenate")(
      nb::make_tuple(column(x_frame(), this->score_feature), column(y_frame(), this->score_feature)));
  target_values_all = numpy().attr("concatenate")(
      nb::make_tuple(column(x_frame(), this->target_feature), column(y_frame(), this->target_feature)));
  // The joined columns are not rebuilt when the public names change. native_ready compares against
  // these copies and refuses to count once they differ.
  built_score_feature_ = this->score_feature;
  built_target_feature_ = this->target_feature;
}

// The scored feature and the target both make up the tables being compared, so neither may also
// define the segments.
bool ConceptDriftDecisionTree::is_split_feature(const std::string& column) {
  if (!PellarBaseDecisionTree::is_split_feature(column)) return false;
  return column != score_feature && column != target_feature;
}

bool ConceptDriftDecisionTree::target_categorical() {
  // A value set here overrides what is_categorical says about the column. None means that no
  // choice was made.
  if (!target_is_categorical.is_none()) return common::py::truth(target_is_categorical);
  return is_categorical(target_feature);
}

// The ascending bin edges of a column's present values: edge k is the quantile at k / B,
// interpolated linearly between order statistics at h = (N - 1) * k / B.
nb::object ConceptDriftDecisionTree::edges_of(nb::handle all_values) {
  // The tree's own columns are binned once; any other array afresh.
  const bool own = all_values.is(feature_values_all) || all_values.is(target_values_all);
  // The address can serve as a key only for the tree's own arrays: the tree keeps them alive, so
  // no other array can take their address. For other arrays nothing is read from the cache or
  // stored in it.
  nb::object key = nb::int_(reinterpret_cast<std::uintptr_t>(all_values.ptr()));
  if (own && edges_.contains(key)) return edges_[key];
  std::vector<double> sorted;
  // Missing values are dropped first, because a NaN has no place in an ordering and std::sort
  // needs a consistent one.
  for (nb::handle value : present(all_values)) sorted.push_back(as_double(value));
  std::sort(sorted.begin(), sorted.end());
  nb::list edges;
  if (!sorted.empty()) {
    const auto n = static_cast<double>(sorted.size());
    // There are B edges for B bins, since the maximum is not an edge and the last bin is open at
    // the top. For values 10, 20, 30, 40 and B = 2, h is 0 and then 3 * 1 / 2 = 1.5, which gives
    // the edges 10 and 20 + 0.5 * 10 = 25.
    for (std::int64_t k = 0; k < number_of_bins; ++k) {
      const double h = (n - 1.0) * static_cast<double>(k) / static_cast<double>(number_of_bins);
      const double low = std::floor(h);
      const auto i = static_cast<std::size_t>(low);
      double edge = sorted[i];
      // Interpolates only between two existing neighbours. When h is a whole number the order
      // statistic is the edge itself, and skipping the formula also keeps an infinite neighbour
      // from turning it into NaN through 0 * infinity.
      if (h != low && i + 1 < sorted.size()) edge = sorted[i] + (h - low) * (sorted[i + 1] - sorted[i]);
      edges.append(edge);
    }
  }
  // The cache and the caller share this list, so callers must read it without changing it.
  if (own) edges_[key] = edges;
  return edges;
}

// Returns a pair: the number of rows per class, and the class of each value in order. Classes come
// from all_values, so those that do not occur in `values` are present with a count of 0. Missing
// values must have been removed by the caller, because they would be counted as a class or fail to
// be binned.
nb::tuple ConceptDriftDecisionTree::get_counter_values(nb::handle values, nb::handle all_values, bool is_categorical) {
  nb::dict counter;
  // Classes are told apart by Python's hash and equality, so 1 and 1.0 land in the same entry.
  auto add = [&](nb::handle label) {
    counter[label] = counter.contains(label) ? nb::object(nb::int_(nb::cast<std::int64_t>(counter[label]) + 1))
                                             : nb::object(nb::int_(1));
  };
  if (is_categorical) {
    nb::object labels = nb::borrow(values);
    for (nb::handle value : values) add(value);
    const bool own = all_values.is(feature_values_all) || all_values.is(target_values_all);
    nb::object key = nb::int_(reinterpret_cast<std::uintptr_t>(all_values.ptr()));
    nb::object categories;
    if (own && categories_.contains(key)) {
      categories = categories_[key];
    } else {
      // The dict serves as a set that keeps the order of first appearance. Its values are not
      // used.
      nb::dict seen;
      for (nb::handle value : present(all_values)) seen[value] = nb::none();
      categories = nb::list(seen.attr("keys")());
      if (own) categories_[key] = categories;
    }
    // Adding the absent categories with 0 gives the tables of both sides the same rows and
    // columns, whichever rows a segment happens to hold.
    for (nb::handle category : categories) {
      if (!counter.contains(category)) counter[category] = nb::int_(0);
    }
    return nb::make_tuple(counter, labels);
  }
  nb::list edges = nb::borrow<nb::list>(edges_of(all_values));
  std::vector<double> edge_values;
  for (nb::handle edge : edges) edge_values.push_back(nb::cast<double>(edge));
  nb::list labels;
  for (nb::handle value : values) {
    const double v = as_double(value);
    // The label is the number of edges not greater than the value, which makes a bin closed at its
    // lower edge. With edges 10 and 25, the value 24 gets label 1, while 25 and 40 get label 2.
    // Labels start at 1 because the first edge is the minimum of the column.
    const auto label = static_cast<std::int64_t>(std::upper_bound(edge_values.begin(), edge_values.end(), v) -
                                                 edge_values.begin());
    nb::int_ item(label);
    labels.append(item);
    add(item);
  }
  // Every bin is a class on both sides, so the tables of a node share their columns.
  for (std::int64_t label = 1; label <= number_of_bins; ++label) {
    nb::int_ item(label);
    if (!counter.contains(item)) counter[item] = nb::int_(0);
  }
  return nb::make_tuple(counter, labels);
}

// Builds the table of target shares given the feature class, with targets as rows and feature
// classes as columns. A cell is the joint share divided by the feature's share: of 10 rows, 4 in
// the feature class and 1 of those with the target give 0.1 / 0.4 = 0.25. Both value lists must
// have the same length and pair up row by row.
nb::object ConceptDriftDecisionTree::calculate_conditionals(nb::handle target_counter, nb::handle feature_counter,
                                                            nb::handle target_values, nb::handle feature_values) {
  nb::object sorted = common::py::cached_module("builtins").attr("sorted");
  // Sorting the classes puts the base and the comparison table in the same order, so that equal
  // positions mean equal classes. Classes that cannot be ordered among themselves raise here.
  nb::list targets = nb::borrow<nb::list>(sorted(target_counter));
  nb::list features = nb::borrow<nb::list>(sorted(feature_counter));
  const std::size_t t = targets.size();
  const std::size_t f = features.size();
  nb::dict target_index;
  nb::dict feature_index;
  for (std::size_t i = 0; i < t; ++i) target_index[targets[i]] = nb::int_(i);
  for (std::size_t j = 0; j < f; ++j) feature_index[features[j]] = nb::int_(j);
  const auto rows = static_cast<double>(nb::len(target_values));
  const auto feature_rows = static_cast<double>(nb::len(feature_values));
  std::vector<double> shares(f);
  for (std::size_t j = 0; j < f; ++j) {
    // score_masked_segment returns None before it gets here with no rows, so this concerns direct
    // calls with empty values.
    if (feature_rows == 0.0) throw common::InvalidArgument("float division by zero");
    shares[j] = nb::cast<double>(nb::float_(feature_counter[features[j]])) / feature_rows;
  }
  std::vector<double> cells(t * f, 0.0);
  nb::list target_list = nb::list(target_values);
  nb::list feature_list = nb::list(feature_values);
  for (std::size_t r = 0; r < target_list.size(); ++r) {
    const auto i = nb::cast<std::size_t>(target_index[target_list[r]]);
    const auto j = nb::cast<std::size_t>(feature_index[feature_list[r]]);
    // The table is stored flat, row after row: with 3 feature classes, target 1 and feature 2 are
    // found at 1 * 3 + 2 = 5.
    cells[i * f + j] += 1.0;
  }
  nb::list table;
  for (std::size_t i = 0; i < t; ++i) {
    nb::list row;
    for (std::size_t j = 0; j < f; ++j) {
      const double share = cells[i * f + j] / rows;
      // A feature class without rows has no conditional distribution. Its whole column becomes
      // NaN, by which score_masked_segment knows that it must skip the class.
      row.append(shares[j] == 0.0 ? std::nan("") : share / shares[j]);
    }
    table.append(row);
  }
  nb::object array = numpy().attr("array")(table, "dtype"_a = "float64");
  // Without any target class numpy would make a one-dimensional array. The reshape guarantees two
  // dimensions, so that callers can read shape[1].
  return array.attr("reshape")(nb::make_tuple(t, f));
}

// Compares base and comparison rows class by class and returns the largest distance over the
// feature classes. masks is None for the whole node, or a pair with the base mask first and the
// comparison mask second.
nb::object ConceptDriftDecisionTree::score_masked_segment(nb::handle node, nb::handle masks) {
  nb::str feature(score_feature.c_str());
  nb::str target(target_feature.c_str());
  nb::object base_feature = get_x_masked_feature(node, feature);
  nb::object comparison_feature = get_y_masked_feature(node, feature);
  nb::object base_target = get_x_masked_feature(node, target);
  nb::object comparison_target = get_y_masked_feature(node, target);
  if (!masks.is_none()) {
    nb::object base_mask = masks[0];
    nb::object comparison_mask = masks[1];
    base_feature = masked(base_feature, base_mask);
    base_target = masked(base_target, base_mask);
    comparison_feature = masked(comparison_feature, comparison_mask);
    comparison_target = masked(comparison_target, comparison_mask);
  }
  // Rows missing either value take no class: they are left out of both tables.
  nb::object pandas = common::py::cached_module("pandas");
  // Replaces both arrays through their references with a single shared mask. Filtering each by its
  // own missing values would break the pairing of feature and target.
  auto keep = [&](nb::object& values, nb::object& targets) {
    nb::object both = numpy().attr("logical_not")(
        numpy().attr("logical_or")(pandas.attr("isna")(values), pandas.attr("isna")(targets)));
    values = masked(values, both);
    targets = masked(targets, both);
  };
  // Has to happen before the row test below, because dropping incomplete rows can push a segment
  // under the floor.
  keep(base_feature, base_target);
  keep(comparison_feature, comparison_target);
  // Too few base rows or no comparison rows: no table can be compared.
  if (nb::len(base_feature) < 2 || nb::len(comparison_feature) == 0) return nb::none();

  // The kind of each column and its classes are those of the whole tree and not of the segment, so
  // the four counters yield two tables of equal shape.
  const bool target_cat = target_categorical();
  const bool feature_cat = is_categorical(score_feature);
  nb::tuple base_t = get_counter_values(base_target, target_values_all, target_cat);
  nb::tuple comparison_t = get_counter_values(comparison_target, target_values_all, target_cat);
  nb::tuple base_f = get_counter_values(base_feature, feature_values_all, feature_cat);
  nb::tuple comparison_f = get_counter_values(comparison_feature, feature_values_all, feature_cat);
  nb::object base_table = calculate_conditionals(base_t[0], base_f[0], base_t[1], base_f[1]);
  nb::object comparison_table = calculate_conditionals(comparison_t[0], comparison_f[0], comparison_t[1], comparison_f[1]);
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug(text(base_table));
    debug(text(comparison_table));
  }
  const auto columns = nb::cast<std::size_t>(base_table.attr("shape")[1]);
  nb::object every = nb::slice(nb::none(), nb::none(), nb::none());
  auto column = [&](nb::handle table, std::size_t j) -> nb::object { return table[nb::make_tuple(every, j)]; };
  auto has_nan = [&](nb::handle values) { return common::py::truth(numpy().attr("isnan")(values).attr("any")()); };
  auto distance = [&](std::size_t j) -> nb::object {
    // Passes the distribution of the target within feature class j, as plain lists, with base
    // first and comparison second.
    return measure(column(base_table, j).attr("tolist")(), column(comparison_table, j).attr("tolist")()).attr("value");
  };
  nb::object running;
  try {
    // The first class provides the starting value. If it is empty on either side the score starts
    // at 0.0, which is also the result when no class can be compared.
    if (columns == 0 || has_nan(column(base_table, 0)) || has_nan(column(comparison_table, 0))) {
      // With no column at all, this access raises an index error on purpose and control moves to
      // the handler below, so the 0.0 that follows is not reached in that case.
      if (columns == 0) (void)column(base_table, 0);
      running = nb::float_(0.0);
    } else {
      running = distance(0);
    }
  } catch (...) {
    // Adds the shapes and tables to the debug output and passes on the same exception. Nothing is
    // handled here.
    if (debug_on) {
      debug("base cp shape = " + text(base_table.attr("shape")));
      debug("comp cp shape = " + text(comparison_table.attr("shape")));
      debug(text(base_table));
      debug(text(comparison_table));
    }
    throw;
  }
  for (std::size_t j = 1; j < columns; ++j) {
    // The class has no rows on at least one side, so there is nothing to compare. It leaves the
    // running score as it is.
    if (has_nan(column(base_table, j)) || has_nan(column(comparison_table, j))) continue;
    nb::object class_dist = distance(j);
    // The new distance is taken unless the running one is strictly greater, hence also on a tie or
    // when either of them is NaN.
    if (!greater(running, class_dist)) running = class_dist;
  }
  return running;
}

nb::object ConceptDriftDecisionTree::calculate_score(nb::handle node) { return score_masked_segment(node, nb::none()); }

// There is no early return for small sides here, as score_masked_segment applies the 2-row floor
// itself, after dropping incomplete rows. num_lhs and num_rhs are counted before that step, so
// min_samples refers to all base rows on a side, including those without a feature or target
// value.
nb::object ConceptDriftDecisionTree::score_split(nb::handle node, const std::string& split_feature,
                                                 nb::handle split_function, nb::handle split_value,
                                                 const std::string& split_symbol) {
  nb::str split(split_feature.c_str());
  auto [x_lhs, x_rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  auto [y_lhs, y_rhs] = split_sides(get_y_masked_feature(node, split), split_function, split_value, split_symbol);
  const std::int64_t num_lhs = count_true(x_lhs);
  const std::int64_t num_rhs = count_true(x_rhs);
  // The pair keeps to the order score_masked_segment reads: base mask first, comparison mask
  // second.
  nb::object left = score_masked_segment(node, nb::make_tuple(x_lhs, y_lhs));
  nb::object right = score_masked_segment(node, nb::make_tuple(x_rhs, y_rhs));
  if (debug_enabled()) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + "  members, not " + condition + " = " +
          std::to_string(num_rhs) + " members");
    debug("Score for feature " + score_feature + " where " + condition + " is " + text(left));
    debug("Score for feature " + score_feature + " where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

// The class of every value of a column of the tree, as the generic path counts it: the
// index among the sorted categories of the column's present values, or of its quantile bin
// (1 ... number_of_bins); -1 where the value is missing. False when the column cannot be
// counted natively (the generic path then runs, and reports what it finds).
bool ConceptDriftDecisionTree::count_classes(nb::handle all_values, bool categorical,
                                             std::vector<std::int32_t>& labels, std::size_t& classes) {
  nb::object missing = common::py::cached_module("pandas").attr("isna")(all_values);
  nb::list flags = nb::borrow<nb::list>(numpy().attr("asarray")(missing, "dtype"_a = "bool").attr("tolist")());
  // Starts with every row marked as missing, and the loops below overwrite just the rows that have
  // a value.
  labels.assign(flags.size(), -1);
  if (categorical) {
    // With no values to count, the counter holds nothing but the zero entries, that is, the
    // categories of the column. Going through the same function as the generic path keeps the two
    // in step and fills the same cache.
    nb::object counter = get_counter_values(nb::list(), all_values, true)[0];
    nb::list sorted;
    try {
      // Mixed types such as str and int cannot be ordered. That makes the column unfit for native
      // counting, but it is not an error at this point.
      sorted = nb::borrow<nb::list>(common::py::cached_module("builtins").attr("sorted")(counter));
    } catch (nb::python_error&) {
      return false;
    }
    nb::dict index;
    for (std::size_t i = 0; i < sorted.size(); ++i) index[sorted[i]] = nb::int_(i);
    std::size_t r = 0;
    for (nb::handle value : all_values) {
      if (r >= labels.size()) return false;
      if (!nb::cast<bool>(flags[r])) {
        // Returns a borrowed reference, which must not be released here. A null result has two
        // meanings: with an exception set the lookup itself failed, and without one the value is
        // simply not among the categories.
        PyObject* found = PyDict_GetItemWithError(index.ptr(), value.ptr());
        if (found == nullptr) {
          if (PyErr_Occurred() != nullptr) throw nb::python_error();
          return false;
        }
        labels[r] = nb::cast<std::int32_t>(nb::handle(found));
      }
      ++r;
    }
    classes = sorted.size();
    return r == labels.size();
  }
  // Without at least one bin there are no edges to search and no class to assign.
  if (number_of_bins < 1) return false;
  std::vector<double> edges;
  for (nb::handle edge : edges_of(all_values)) edges.push_back(nb::cast<double>(edge));
  if (edges.empty()) return false;
  std::size_t r = 0;
  for (nb::handle value : all_values) {
    if (r >= labels.size()) return false;
    if (!nb::cast<bool>(flags[r])) {
      // The same search as in get_counter_values, but stored from 0 so that it can index an array:
      // with edges 10 and 25, the value 25 has label 2 and is stored as 1.
      const auto label = std::upper_bound(edges.begin(), edges.end(), as_double(value)) - edges.begin();
      if (label < 1 || label > number_of_bins) return false;
      labels[r] = static_cast<std::int32_t>(label - 1);
    }
    ++r;
  }
  classes = static_cast<std::size_t>(number_of_bins);
  // A result counts only if each row was visited. Otherwise the labels at the end would still read
  // as missing.
  return r == labels.size();
}

// Counts the classes once and remembers the outcome for the settings it was based on. A measure
// other than the three built-in distances is not counted, and debug mode leaves the work to
// score_split, which writes the debug lines.
bool ConceptDriftDecisionTree::native_ready() {
  if (debug_enabled()) return false;
  nb::module_ measures = common::py::import_module(kDriftMeasuresModule);
  ConceptDistance distance = ConceptDistance::kKlDivergence;
  if (measure.is(measures.attr("kl_divergence"))) {
    distance = ConceptDistance::kKlDivergence;
  } else if (measure.is(measures.attr("jensen_shannon_distance"))) {
    distance = ConceptDistance::kJensenShannon;
  } else if (measure.is(measures.attr("earth_mover_distance"))) {
    distance = ConceptDistance::kEarthMover;
  } else {
    return false;
  }
  // Holds what the classes and the distance depend on. A change to one of these fields leads to a
  // new count at the next request.
  ClassesKey key{measure, score_feature, target_feature, number_of_bins, is_categorical(score_feature),
                 target_categorical()};
  auto same = [](const ClassesKey& a, const ClassesKey& b) {
    return a.measure.is(b.measure) && a.score_feature == b.score_feature && a.target_feature == b.target_feature &&
           a.number_of_bins == b.number_of_bins && a.feature_categorical == b.feature_categorical &&
           a.target_categorical == b.target_categorical;
  };
  // A refusal is remembered like a success, so a column that cannot be counted is not scanned
  // again for each sweeper.
  if (counted_ && same(key, counted_key_)) return counted_ok_;
  // The key is stored with a negative outcome before the counting starts, so that each early
  // return below is remembered as a refusal. Only the end of the function turns it positive.
  counted_ = true;
  counted_key_ = key;
  counted_ok_ = false;
  // The classes are read from the columns taken when the tree was made.
  if (score_feature != built_score_feature_ || target_feature != built_target_feature_) return false;
  std::size_t features = 0;
  std::size_t targets = 0;
  if (!count_classes(feature_values_all, key.feature_categorical, feature_classes_, features)) return false;
  if (!count_classes(target_values_all, key.target_categorical, target_classes_, targets)) return false;
  const auto nx = static_cast<std::size_t>(x_frame().native.rows);
  const auto ny = static_cast<std::size_t>(y_frame().native.rows);
  // The classes must cover exactly the x rows followed by the y rows, or the cut at nx would
  // assign rows to the wrong frame.
  if (feature_classes_.size() != nx + ny || target_classes_.size() != nx + ny) return false;
  std::span<const std::int32_t> feature_span(feature_classes_);
  std::span<const std::int32_t> target_span(target_classes_);
  // With 100 x rows and 40 y rows, the first 100 classes are the base side and the other 40 the
  // comparison side. These are views into the class vectors, so a new count replaces the views
  // together with the vectors.
  contingency_.x_feature = feature_span.first(nx);
  contingency_.y_feature = feature_span.subspan(nx);
  contingency_.x_target = target_span.first(nx);
  contingency_.y_target = target_span.subspan(nx);
  contingency_.features = features;
  contingency_.targets = targets;
  contingency_.distance = distance;
  counted_ok_ = true;
  return true;
}

const SplitSweeper* ConceptDriftDecisionTree::split_sweeper() const {
  // Counting classes reads the tree's hooks (which column is categorical), hence not const.
  auto* self = const_cast<ConceptDriftDecisionTree*>(this);
  if (!self->native_ready()) return nullptr;
  // These two limits are not part of the key because the classes do not depend on them. They are
  // refreshed here instead, before a sweep can be made, and changing them costs no new count.
  if (contingency_.min_samples != min_samples) self->contingency_.min_samples = min_samples;
  if (contingency_.maximize != maximize) self->contingency_.maximize = maximize;
  return this;
}

std::unique_ptr<ContinuousSweep> ConceptDriftDecisionTree::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                            const SortedSide& y) const {
  return contingency_continuous_sweep(contingency_, x, y);
}

std::unique_ptr<CategoricalSweep> ConceptDriftDecisionTree::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                              const GroupedSide& y) const {
  return contingency_categorical_sweep(contingency_, x, y);
}

// A node with a score of exactly 0 shows no difference in its feature classes and is not split
// further. The base class's own reasons to stop are checked first.
bool ConceptDriftDecisionTree::stop_split(nb::handle node) {
  if (PellarBaseDecisionTree::stop_split(node)) return true;
  double score = 0.0;
  return score_value(as_node(node).score, score) && score == 0.0;
}

std::string ConceptDriftDecisionTree::get_title() {
  return "Concept Drift for feature " + score_feature + " RCA Decision Tree";
}

// Besides the arrays, the two caches and the measure inside the remembered key hold references and
// must be reported.
int ConceptDriftDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, measure, feature_values_all, target_values_all, target_is_categorical,
                               edges_, categories_, counted_key_.measure);
}

void ConceptDriftDecisionTree::clear() {
  PellarBaseDecisionTree::clear();
  measure = nb::object();
  feature_values_all = nb::object();
  target_values_all = nb::object();
  target_is_categorical = nb::object();
  // The caches are keyed by the addresses of the arrays released above, so they must be emptied
  // along with them: a later array could be given the same address. New dicts are assigned, not
  // empty handles, so that lookups still work.
  edges_ = nb::dict();
  categories_ = nb::dict();
  counted_key_.measure = nb::object();
  // Makes native_ready count afresh and not answer from a key whose measure is gone.
  counted_ = false;
  counted_ok_ = false;
}

}  // namespace pellar::core::algorithms::py
