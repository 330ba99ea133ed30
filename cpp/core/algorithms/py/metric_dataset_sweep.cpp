/*
 * Scores a node's candidate splits from right-or-wrong flags, one per validation row, instead of
 * evaluating the metric for each side. `sweeps` decides whether that shortcut gives the tree's own
 * score and fills the shared sweep state; the `prepare` methods return null without that state, so
 * `sweeps` must come first. `node_rows` keeps the rows of the last node in the same state, so a
 * node's features are prepared from one mask. The last two methods let Python's garbage collector
 * visit and drop references the tree holds, the one inside the sweep state included.
 */
#include "core/algorithms/py/metric_dataset_tree.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "common/py/held_objects.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/accuracy_sweep.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// The metric tree's built-in sweep: the built-in accuracy as shares of right predictions
// (`AccuracySweeper`), over the tree's own pandas prediction cache.

struct MetricDatasetTree::SweepState {
  // Whether each validation row's prediction is right, from the cache it was made with.
  nb::object cache;
  // One byte per row, 1 for right and 0 for wrong. Its size is the row count that masks and
  // columns are checked against before use.
  std::vector<std::uint8_t> hits;
  // The validation rows of the node last swept.
  std::string node_mask;
  // Needed because a root's mask is empty, just like a fresh `node_mask`: by text alone the root
  // would pass for loaded while `rows` is still empty.
  bool node_ready = false;
  datasets::Mask rows;
  std::shared_ptr<const RowMask> positions;

  int traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, cache); }
};

// Adds the two scoring hooks to the base's set, so a Python subclass that replaces either one
// turns the sweep off in `sweeps`.
ReplacedSearchHooks MetricDatasetTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks = PellarDatasetTree::probe_search_hooks();
  hooks.score_condition = python_overrides(hook::score_condition);
  hooks.score_from_cache = python_overrides(hook::score_from_cache);
  return hooks;
}

bool MetricDatasetTree::sweeps(nb::handle node_handle) {
  // The built-in accuracy over this tree's own pandas cache, scored without debug lines and
  // with none of the scoring hooks replaced: the candidates' scores are shares of right
  // predictions, counted in one pass over the node's rows.
  if (debug_enabled() || use_metric_diff || !handler.is_none() || !predictions_cache.is_valid()) return false;
  // Identity, not equal behaviour: a wrapper around the accuracy function, or a user's own copy of
  // it, is scored the ordinary way.
  if (!metric.is(common::py::held_object("metrics.accuracy"))) return false;
  if (replaced_search_hooks().any()) return false;
  if (!is_library_dataset(x) || !as_dataset_node(node_handle).x_dataset.is(x)) return false;
  // The flags hold as long as the cache is the same object. The state keeps a reference to it, so
  // a new cache can't reuse its address and be mistaken for it.
  if (sweep_state_ && sweep_state_->cache.is(predictions_cache)) return true;
  nb::object numpy = common::py::cached_module("numpy");
  nb::object pred = numpy.attr("asarray")(predictions_cache.attr("get_predicted")(""));
  nb::object label = numpy.attr("asarray")(predictions_cache.attr("get_target")(""));
  // Accepts bool, signed, unsigned and float arrays; text, object and date arrays are left to the
  // ordinary scoring.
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
  // Compares element by element: predictions 1, 0, 1 against labels 1, 1, 1 give 1, 0, 1. NaN
  // equals nothing, so a row with a NaN label or prediction counts as wrong.
  nb::object hits =
      numpy.attr("ascontiguousarray")(pred.attr("__eq__")(label), "dtype"_a = nb::object(numpy.attr("uint8")));
  const calculation_handlers::py::DoubleSample as_numbers = calculation_handlers::py::double_sample(hits);
  state->hits.reserve(as_numbers.values.size());
  for (double hit : as_numbers.values) state->hits.push_back(hit != 0.0 ? 1 : 0);
  sweep_state_ = std::move(state);
  return true;
}

bool MetricDatasetTree::node_rows(nb::handle node_handle) {
  SweepState& state = *sweep_state_;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  // Reloads only when the mask text changes; a new cache brings a new state, whose `node_ready`
  // starts false.
  if (!state.node_ready || state.node_mask != node.x_mask) {
    if (node.x_mask.empty()) {
      state.rows.assign(state.hits.size(), 1);
    } else {
      state.rows = datasets::py::segment_mask(x, dataset_segment, text_object(node.x_mask));
    }
    state.positions = rows_of(state.rows);
    state.node_mask = node.x_mask;
    state.node_ready = true;
  }
  // The selected rows must number exactly what the node recorded, otherwise the sweep would score
  // other rows than the node holds.
  return state.rows.size() == state.hits.size() && state.positions->count() == node.number_of_samples;
}

std::unique_ptr<SweepJob> MetricDatasetTree::prepare_sweep(nb::handle node_handle, const std::string& feature,
                                                           bool categorical,
                                                           const std::vector<nb::object>& candidates) {
  if (!sweep_state_ || !node_rows(node_handle)) return nullptr;
  DatasetTreeNode& node = as_dataset_node(node_handle);
  auto job = std::make_unique<SweeperJob>(sweep_state_,
                                          std::make_unique<AccuracySweeper>(sweep_state_->hits, min_samples, maximize));
  const auto& sweeper = static_cast<const AccuracySweeper&>(job->sweeper());
  job->categorical = categorical;
  if (categorical) {
    // Each side is the rows of its own condition, as the dataset selects them.
    for (const nb::object& value : candidates) {
      const std::string left = join_rule(node.x_mask, condition_clause(feature, "==", value));
      // Asked as its own condition, not taken as the complement of the left side, so rows with
      // missing values land where the dataset puts them.
      const std::string right = join_rule(node.x_mask, condition_clause(feature, "!=", value));
      const datasets::Mask left_rows = datasets::py::segment_mask(x, dataset_segment, text_object(left));
      const datasets::Mask right_rows = datasets::py::segment_mask(x, dataset_segment, text_object(right));
      if (left_rows.size() != sweep_state_->hits.size() || right_rows.size() != sweep_state_->hits.size()) {
        return nullptr;
      }
      // The conditions and masks above work with Python objects and need the GIL; the counting
      // doesn't. The lock is back at the end of each pass, before the next candidate.
      nb::gil_scoped_release unlocked;
      job->sides.push_back(sweeper.sides(sweeper.count_flags(left_rows), sweeper.count_flags(right_rows)));
    }
    return job;
  }
  auto values = sample_of(x, feature, false);
  if (!values) return nullptr;
  job->x_values = std::move(*values);
  if (job->x_values.values.size() != sweep_state_->hits.size()) return nullptr;
  // The column is read for the whole validation table, so these positions narrow it to the node.
  job->x_rows = job->y_rows = sweep_state_->positions;
  if (!threshold_values(candidates, job->thresholds)) return nullptr;
  return job;
}

std::unique_ptr<SweepJob> MetricDatasetTree::prepare_finding_sweep(nb::handle node, const std::string& feature,
                                                                   const std::vector<double>& fractions) {
  if (!sweep_state_ || !node_rows(node)) return nullptr;
  // Only a gate: the values are dropped, and the job uses those `prepare_sweep` reads with the
  // flag set to false.
  if (!sample_of(x, feature, true)) return nullptr;
  // With no candidates given, `thresholds` has nothing to hold; the fractions set below go with
  // `finds_candidates` instead.
  std::unique_ptr<SweepJob> job = prepare_sweep(node, feature, false, {});
  if (!job) return nullptr;
  job->finds_candidates = true;
  job->fractions = fractions;
  return job;
}

int MetricDatasetTree::traverse(visitproc visit, void* arg) const {
  // A nonzero result from a visit must stop the traversal and be passed on unchanged.
  if (int result = PellarDatasetTree::traverse(visit, arg); result != 0) return result;
  if (int result = common::py::visit_all(visit, arg, metric, model, bias_params, positive_outcome_label,
                                         negative_outcome_label, privileged, unprivileged, protected_values, handler,
                                         pred_data, predictions_cache, known_scores_cache_);
      result != 0) {
    return result;
  }
  return sweep_state_ ? sweep_state_->traverse(visit, arg) : 0;
}

void MetricDatasetTree::clear() {
  PellarDatasetTree::clear();
  // A default `nb::object` is null, not None, so `is_valid()` is false for these members
  // afterwards.
  metric = model = bias_params = positive_outcome_label = negative_outcome_label = nb::object();
  privileged = unprivileged = protected_values = handler = pred_data = predictions_cache = nb::object();
  sweep_state_.reset();
  known_scores_.clear();
  known_hits_.clear();
  known_scores_cache_ = nb::object();
  node_memo.reset();
}

}  // namespace pellar::core::algorithms::py
