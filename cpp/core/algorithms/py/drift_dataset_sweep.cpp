/*
 * Prepares the drift tree's split sweeps, which score a node's candidates from counts of the score
 * feature's buckets instead of calling the measure for each side. `sweeps` comes first: it decides
 * whether the tree qualifies and leaves a matching `sweep_state_` behind. `node_rows` then brings
 * that state to the rows of one node, and `prepare_sweep` and `prepare_finding_sweep` build a job
 * from both, returning null where they cannot. Jobs share ownership of the state with the tree.
 * `traverse` and `clear` let Python's garbage collector see and drop the objects held here.
 */
#include "core/algorithms/py/drift_dataset_tree.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "common/py/gc_slots.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/drift_bins_sweep.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// The drift tree's built-in sweep: the psi or Jensen-Shannon distance of the score feature
// from bucket counts (`DriftBinsSweeper`), over the library's own datasets.

struct DriftDatasetTree::SweepState {
  // What the buckets were made for; any change makes them again.
  nb::object base, comparison, measure, breakpoints;
  // The score feature's values in both datasets, and how they are bucketed.
  calculation_handlers::py::DoubleSample base_scores, comparison_scores;
  // `bins` is 0 where no `number_of_bins` was given; accepted counts start at 1, so the two cannot
  // be mixed up.
  DriftBinning binning;
  // The rows of the node last swept in both datasets.
  std::string node_mask;
  // The root's mask is the empty string, which is also what a new state holds, so `node_mask`
  // alone could not tell "root is loaded" from "nothing is loaded".
  bool node_ready = false;
  datasets::Mask base_rows, comparison_rows;
  // Prepared jobs copy these pointers. `node_rows` assigns new ones for the next node and leaves
  // the rows of an earlier job as they were.
  std::shared_ptr<const RowMask> base_positions, comparison_positions;

  // Visits the samples' owners as well as the four key objects, since those are Python references
  // held by this struct too.
  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, base, comparison, measure, breakpoints, base_scores.owner,
                                 comparison_scores.owner);
  }
};

namespace {

// Python's `bool` is a subclass of `int`, so without the second test `True` would pass as a count
// of 1.
bool is_exact_int(nb::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

}  // namespace

// The sweep does not call `score_condition`, so a Python override of it would be silently
// bypassed; reporting it here makes `sweeps` decline.
ReplacedSearchHooks DriftDatasetTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks = PellarDatasetTree::probe_search_hooks();
  hooks.score_condition = python_overrides(hook::score_condition);
  return hooks;
}

// Has a side effect: on true, `sweep_state_` matches the current datasets, measure, breakpoints
// and bin count, which the `prepare_*` path relies on. The state is kept from node to node, so the
// samples are read once for as long as those stay the same.
bool DriftDatasetTree::sweeps(nb::handle node_handle) {
  // A measure whose row's kernel takes shares (psi, the Jensen-Shannon distance) over the
  // library's own datasets, with the default histogram, no debug lines and none of the
  // scoring hooks replaced.
  if (debug_enabled() || replaced_search_hooks().any()) return false;
  if (!is_library_dataset(base_dataset) || !is_library_dataset(comparison_dataset)) return false;
  // The state's samples and masks are taken from `base_dataset`, so a node over another dataset
  // object could not be matched to them by row.
  if (!as_dataset_node(node_handle).x_dataset.is(base_dataset)) return false;
  const measures::MeasureRow* row = measures::py::drift_measure_row(drift_measure);
  if (row == nullptr || row->kernels.shares == nullptr) return false;
  const auto option = [&](const char* name) { return kwargs.contains(name) ? nb::object(kwargs[name]) : nb::none(); };
  // Being present is enough to decline, even with a value of None.
  for (const char* sample : {"expected_dist", "new_dist"}) {
    if (kwargs.contains(sample)) return false;
  }
  if (kwargs.contains("is_categorical") && !kwargs["is_categorical"].is(Py_False)) return false;
  nb::object breakpoints = option("breakpoints");
  nb::object number_of_bins = option("number_of_bins");
  // The bound is checked on 64 bits before the later cast to `int`: 1000000 is accepted and
  // 1000001 is refused, so that cast cannot overflow.
  if (!number_of_bins.is_none() && (!is_exact_int(number_of_bins) || nb::cast<std::int64_t>(number_of_bins) < 1 ||
                                    nb::cast<std::int64_t>(number_of_bins) > 1000000)) {
    return false;
  }
  // `bucket_type` matters only when the edges have to be made; with given breakpoints it is not
  // looked at.
  if (breakpoints.is_none() && kwargs.contains("bucket_type")) {
    nb::object bucket_type = kwargs["bucket_type"];
    if (!nb::isinstance<nb::str>(bucket_type) || nb::cast<std::string>(bucket_type) != "bins") return false;
  }
  // A histogram handler of the user's for pandas Series takes the place of the default binning.
  const bool default_histogram = asked_once(GrowthQuestion::kDefaultHistogram, nb::none(), nb::none(), [] {
    nb::object series_type = common::py::cached_module("pandas").attr("Series");
    return calculation_handlers::py::get_histogram_calculator(series_type)
        .is(calculation_handlers::py::default_histogram_handler_object());
  });
  if (!default_histogram) return false;
  std::shared_ptr<SweepState>& state = sweep_state_;
  // The objects are compared by identity, which runs no Python comparison code. None is a single
  // object, so absent breakpoints match from call to call.
  if (!state || !state->base.is(base_dataset) || !state->comparison.is(comparison_dataset) ||
      !state->measure.is(drift_measure) || !state->breakpoints.is(breakpoints) ||
      state->binning.bins != (number_of_bins.is_none() ? 0 : nb::cast<int>(number_of_bins))) {
    // Filled apart from the current state and swapped in at the end, so an early return below
    // leaves no half-built state in the tree.
    auto made = std::make_shared<SweepState>();
    made->base = base_dataset;
    made->comparison = comparison_dataset;
    made->measure = drift_measure;
    made->breakpoints = breakpoints;
    made->binning.kernel = row->kernels.shares;
    made->binning.bins = number_of_bins.is_none() ? 0 : nb::cast<int>(number_of_bins);
    nb::str name = text_object(score_feature);
    // A score feature that is also the target or protected column of either dataset is left to the
    // ordinary path.
    for (nb::handle dataset : {base_dataset, comparison_dataset}) {
      for (const char* kept : {"target_name", "protected_name"}) {
        nb::object held = nb::getattr(dataset, kept, nb::none());
        if (!held.is_none() && held.equal(name)) return false;
      }
    }
    auto base_scores = sample_of(base_dataset, nb::cast<std::string>(name), false);
    if (!base_scores) return false;
    auto comparison_scores = sample_of(comparison_dataset, nb::cast<std::string>(name), false);
    if (!comparison_scores) return false;
    made->base_scores = std::move(*base_scores);
    made->comparison_scores = std::move(*comparison_scores);
    DriftBinning& binning = made->binning;
    binning.base_scores = made->base_scores.values;
    binning.comparison_scores = made->comparison_scores.values;
    // Given edges do not change from node to node, so each row's bucket is worked out once here
    // for the whole tree. Without them the buckets stay unset and `fixed_edges` is not raised.
    if (!breakpoints.is_none()) {
      try {
        const auto given = calculation_handlers::py::double_sample(breakpoints);
        binning.edges.assign(given.values.begin(), given.values.end());
      } catch (nb::python_error&) {
        return false;  // the histogram reports it
      }
      if (!trees::usable_edges(binning.edges)) return false;
      binning.fixed_edges = true;
      binning.base_buckets = trees::bucket_ids(made->base_scores.values, binning.edges);
      binning.comparison_buckets = trees::bucket_ids(made->comparison_scores.values, binning.edges);
    }
    state = std::move(made);
  }
  return true;
}

// Requires `sweeps` to have built the state. The rows are kept under the node's mask, so sweeping
// several features of one node evaluates its condition once.
bool DriftDatasetTree::node_rows(nb::handle node_handle) {
  if (!sweep_state_) return false;
  SweepState& state = *sweep_state_;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  if (!state.node_ready || state.node_mask != node.x_mask) {
    // The root has no condition to evaluate: each row of both samples is flagged, with the lengths
    // taken from the samples themselves.
    if (node.x_mask.empty()) {
      state.base_rows.assign(state.base_scores.values.size(), 1);
      state.comparison_rows.assign(state.comparison_scores.values.size(), 1);
    } else {
      nb::str mask = text_object(node.x_mask);
      state.base_rows = datasets::py::segment_mask(base_dataset, dataset_segment, mask);
      state.comparison_rows = datasets::py::segment_mask(comparison_dataset, dataset_segment, mask);
    }
    state.base_positions = rows_of(state.base_rows);
    state.comparison_positions = rows_of(state.comparison_rows);
    state.node_mask = node.x_mask;
    state.node_ready = true;
  }
  // Checked on kept rows as well. A mask of another length could not index the samples, and a base
  // count other than the node's own would mean the sweep scores different rows than the tree
  // recorded.
  return state.base_rows.size() == state.base_scores.values.size() &&
         state.comparison_rows.size() == state.comparison_scores.values.size() &&
         state.base_positions->count() == node.number_of_samples;
}

// Numeric features only get their inputs gathered here, and the job does the sweep later. For
// categorical ones the counting is done on the spot, and the job carries the finished sides in the
// order of `candidates`.
std::unique_ptr<SweepJob> DriftDatasetTree::prepare_sweep(nb::handle node_handle, const std::string& feature,
                                                          bool categorical, const std::vector<nb::object>& candidates) {
  if (!node_rows(node_handle)) return nullptr;
  if (!categorical) {
    auto job = continuous_job(feature, false);
    if (!job || !threshold_values(candidates, job->thresholds)) return nullptr;
    return job;
  }
  DatasetTreeNode& node = as_dataset_node(node_handle);
  auto job = std::make_unique<SweeperJob>(
      sweep_state_, std::make_unique<DriftBinsSweeper>(sweep_state_->binning, min_samples, maximize));
  job->categorical = true;
  // The reference points into the job, which owns the sweeper, so it is valid as long as `job` is.
  const auto& sweeper = static_cast<const DriftBinsSweeper&>(job->sweeper());
  // Each side is the rows of its own condition, as the datasets select them.
  for (const nb::object& value : candidates) {
    // The right side is a condition of its own, not the left mask flipped, so a row that satisfies
    // neither condition is counted on neither side.
    const std::string left = join_rule(node.x_mask, condition_clause(feature, "==", value));
    const std::string right = join_rule(node.x_mask, condition_clause(feature, "!=", value));
    const datasets::Mask base_left = datasets::py::segment_mask(base_dataset, dataset_segment, text_object(left));
    const datasets::Mask base_right = datasets::py::segment_mask(base_dataset, dataset_segment, text_object(right));
    const datasets::Mask comparison_left =
        datasets::py::segment_mask(comparison_dataset, dataset_segment, text_object(left));
    const datasets::Mask comparison_right =
        datasets::py::segment_mask(comparison_dataset, dataset_segment, text_object(right));
    // The masks are built with the GIL held, since they go through Python objects; only the
    // counting runs without it. The release ends with each pass of the loop, so the next
    // candidate's text is made under the GIL again.
    nb::gil_scoped_release unlocked;
    const SideBins left_bins = sweeper.count_flags(base_left, comparison_left);
    const SideBins right_bins = sweeper.count_flags(base_right, comparison_right);
    job->sides.push_back(sweeper.sides(left_bins, right_bins));
  }
  return job;
}

// Takes fractions where `prepare_sweep` takes thresholds: `finds_candidates` marks that the job
// has to find the split values itself.
std::unique_ptr<SweepJob> DriftDatasetTree::prepare_finding_sweep(nb::handle node_handle, const std::string& feature,
                                                                  const std::vector<double>& fractions) {
  if (!node_rows(node_handle)) return nullptr;
  auto job = continuous_job(feature, true);
  if (!job) return nullptr;
  job->finds_candidates = true;
  job->fractions = fractions;
  return job;
}

// `node_rows` must have succeeded for the node first, because the row positions are read from the
// state. `floats_only` restricts the base column alone; the comparison column is read without it.
std::unique_ptr<SweeperJob> DriftDatasetTree::continuous_job(const std::string& feature, bool floats_only) {
  auto base_values = sample_of(base_dataset, feature, floats_only);
  if (!base_values) return nullptr;
  auto comparison_values = sample_of(comparison_dataset, feature, false);
  if (!comparison_values) return nullptr;
  auto job = std::make_unique<SweeperJob>(
      sweep_state_, std::make_unique<DriftBinsSweeper>(sweep_state_->binning, min_samples, maximize));
  // From here x stands for the base dataset and y for the comparison dataset, each with its own
  // length and row positions.
  job->x_values = std::move(*base_values);
  job->y_values = std::move(*comparison_values);
  // The positions index these values, so a column of a different length than the node's masks
  // gives no job.
  if (job->x_values.values.size() != sweep_state_->base_rows.size() ||
      job->y_values.values.size() != sweep_state_->comparison_rows.size()) {
    return nullptr;
  }
  job->x_rows = sweep_state_->base_positions;
  job->y_rows = sweep_state_->comparison_positions;
  job->disjoint = true;
  return job;
}

// A nonzero result from a visit must end the traversal and be handed back at once, as the
// collector's protocol asks.
int DriftDatasetTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarDatasetTree::traverse(visit, arg); result != 0) return result;
  if (int result = common::py::visit_all(visit, arg, base_dataset, comparison_dataset, drift_measure, kwargs);
      result != 0) {
    return result;
  }
  // The scores are Python objects returned by the user's measure or None, so they can be part of a
  // reference cycle.
  for (const auto& [condition, score] : known_scores_) {
    if (int result = common::py::visit_all(visit, arg, score); result != 0) return result;
  }
  return sweep_state_ ? sweep_state_->traverse(visit, arg) : 0;
}

// Drops the references to break cycles. `kwargs` becomes an empty dict, not a null object, so a
// later lookup in it still works. Resetting the state gives up this tree's share only; a job still
// holding it keeps it alive.
void DriftDatasetTree::clear() {
  PellarDatasetTree::clear();
  base_dataset = nb::object();
  comparison_dataset = nb::object();
  drift_measure = nb::object();
  kwargs = nb::dict();
  sweep_state_.reset();
  known_scores_.clear();
}

}  // namespace pellar::core::algorithms::py
