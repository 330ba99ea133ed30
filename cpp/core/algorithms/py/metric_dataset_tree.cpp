/*
 * Scores tree nodes with a model metric, or its difference between two groups, and judges which
 * segments are within chance. The constructor obtains the predictions and puts them in a cache;
 * node and split scores then both go through `score_condition`, which tries an answer known ahead,
 * then the cache, and calls the handler or model again only when there is no cache. Once nodes are
 * scored, `segments_within_chance` turns their scores back into successes and trials with
 * `rate_trials_of` and tests those counts.
 */
#include "core/algorithms/py/metric_dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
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
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/algorithms/py/rca_metric_tree.hpp"
#include "core/algorithms/scored_rates.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/snapshots/metric_chance.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {
// Lets the constructor read the bias fields without a branch: when no bias parameters were given,
// each field becomes None, and `evaluate` passes that on.
nb::object field_or_none(nb::handle record, const char* name) {
  return record.is_none() ? nb::none() : nb::object(record.attr(name));
}
}  // namespace

MetricDatasetTree::MetricDatasetTree(nb::handle x_, nb::handle model_, nb::handle metric_, bool maximize_,
                                     double threshold_, std::int64_t min_samples_, std::int64_t max_depth_,
                                     bool use_metric_diff_, bool find_most_granular_, nb::handle split_on,
                                     nb::handle bias_params_, nb::handle stop_min, nb::handle stop_max,
                                     nb::dict kwargs_)
    : PellarDatasetTree(x_, nb::none(), threshold_, stop_min, stop_max, min_samples_, max_depth_, maximize_,
                        find_most_granular_, datasets::py::segment_object(datasets::DatasetSegment::VALIDATION),
                        SplitMode::PERCENTILES, split_on, std::move(kwargs_)),
      metric(nb::borrow(metric_)),
      model(nb::borrow(model_)),
      use_metric_diff(use_metric_diff_),
      bias_params(nb::borrow(bias_params_)) {
  positive_outcome_label = field_or_none(bias_params, "positive_outcome_label");
  negative_outcome_label = field_or_none(bias_params, "negative_outcome_label");
  privileged = field_or_none(bias_params, "privileged");
  unprivileged = field_or_none(bias_params, "unprivileged");
  const bool bias = datasets::py::is_bias_dataset(x);
  protected_values = bias ? nb::object(x.attr("get_protected_metric_calculation_params")()) : nb::none();
  // Checked before the handler or the model is called, so an empty validation set fails early with
  // a clear message.
  if (nb::cast<std::int64_t>(x.attr("number_of_validation_samples")) == 0) {
    throw nb::value_error("The dataset has no validation data.");
  }
  // Read by position below: 0 is the data, 1 the name of the prediction column, 2 the target, 3
  // the labels to exclude.
  nb::tuple inputs = nb::tuple(x.attr("get_metric_calculation_params")());
  // Chosen by the type of the feature table. None means no handler is registered for it, and the
  // model's `predict` is then called directly.
  handler = calculation_handlers::py::get_calculation_handler(
      "predictions", nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(x.attr("features_validation").ptr()))));
  // The random suffix keeps the new column from overwriting one that the data already has.
  pred_label = "prediction_" + common::uuid_text(common::random_uuid4());
  if (!handler.is_none()) {
    if (!model.is_none()) {
      nb::tuple made = nb::tuple(handler(model, inputs[0], "prediction_label"_a = text_object(pred_label),
                                         "target_label"_a = inputs[2], "exclude_labels"_a = inputs[3]));
      pred_data = made[0];
      // The handler returns the column name it used, which replaces the one proposed; the caches
      // below look the predictions up by this name.
      pred_label = nb::cast<std::string>(made[1]);
    } else if (common::py::truth(x.attr("has_predictions"))) {
      pred_data = inputs[0];
      pred_label = nb::cast<std::string>(inputs[1]);
    } else {
      throw nb::value_error("The dataset has no predictions and no model was given.");
    }
  } else {
    nb::tuple again = nb::tuple(x.attr("get_metric_calculation_params")());
    // Copied because the target and prediction columns are added next, and they must not appear in
    // the table the dataset handed out.
    pred_data = again[0].attr("copy")();
    pred_data.attr("__setitem__")(x.attr("target_name"), again[2]);
    // Predicts from the features table, not from `pred_data`, which by now also carries the target
    // column.
    pred_data.attr("__setitem__")(text_object(pred_label), model.attr("predict")(x.attr("features_validation")));
    if (bias) pred_data.attr("__setitem__")(x.attr("protected_name"), protected_values);
  }
  // Has to run before the cache is fetched below, as it is what fills the cache with these
  // predictions.
  x.attr("cache_predictions")(pred_data, text_object(pred_label), "");
  // The dataset keeps one cache, which a later tree on it refills: a pandas cache is
  // copied into one of this tree's own, so the tree scores the predictions it made.
  predictions_cache = x.attr("get_predictions_cache")();
  nb::handle bias_cache = nb::type<datasets::py::BiasPandasPredictionCache>();
  nb::handle simple_cache = nb::type<datasets::py::SimplePandasPredictionCache>();
  // The two pandas kinds are rebuilt from `pred_data`. A cache of another type is kept as it is,
  // still the dataset's own object.
  if (nb::isinstance(predictions_cache, bias_cache)) {
    predictions_cache = bias_cache(pred_data, x.attr("target_name"), x.attr("protected_name"), text_object(pred_label));
  } else if (nb::isinstance(predictions_cache, simple_cache)) {
    predictions_cache = simple_cache(pred_data, x.attr("target_name"), text_object(pred_label));
  }
}

nb::object MetricDatasetTree::calculate_score(nb::handle node) { return score_condition(as_dataset_node(node).x_mask); }

// Both branches give a bare score: the plain metric returns a record whose `value` is taken, the
// group difference a dictionary.
nb::object MetricDatasetTree::evaluate(nb::handle data, nb::handle pred, nb::handle label, nb::handle protected_) {
  if (!use_metric_diff) {
    return metric("data"_a = data, "pred"_a = pred, "label"_a = label,
                  "positive_outcome_label"_a = positive_outcome_label,
                  "negative_outcome_label"_a = negative_outcome_label, "protected"_a = protected_,
                  "privileged"_a = privileged, "unprivileged"_a = unprivileged)
        .attr("value");
  }
  // These arguments go by position, in another order than the keywords above: prediction, label
  // and protected values come before the data, and the groups before the outcome labels.
  nb::dict result = metrics::py::metric_diff(metric, pred, label, protected_, data, privileged, unprivileged,
                                             positive_outcome_label, negative_outcome_label, nb::args(), nb::kwargs());
  return result[metric.attr("__name__")];
}

nb::object MetricDatasetTree::score_from_cache(nb::handle cache, const std::string& condition) {
  nb::str text = text_object(condition);
  // Without a handler the rows come from the dataset under the same condition, since only the
  // predictions, targets and protected values are then read from the cache.
  nb::object data = handler.is_none() ? nb::object(x.attr("get_metric_calculation_params")("mask"_a = text)[0])
                                      : nb::object(cache.attr("get_data")("condition"_a = text));
  return evaluate(data, cache.attr("get_predicted")(text), cache.attr("get_target")(text),
                  cache.attr("get_protected")(text));
}

nb::object MetricDatasetTree::score_condition(const std::string& condition) {
  // The lookup comes before any cache access, so a side counted ahead costs no query here.
  if (nb::object known = known_score(condition); known.is_valid()) return known;
  // The tree's own cache wins; the dataset's current one is used only when the tree has none, for
  // example after `clear`.
  nb::object cache = predictions_cache.is_valid() && !predictions_cache.is_none()
                         ? predictions_cache
                         : nb::object(x.attr("get_predictions_cache")());
  if (!cache.is_none()) return score_from_cache(cache, condition);
  nb::str text = text_object(condition);
  nb::object protected_ = datasets::py::is_bias_dataset(x)
                              ? nb::object(x.attr("get_protected_metric_calculation_params")(text))
                              : nb::none();
  nb::tuple inputs = nb::tuple(x.attr("get_metric_calculation_params")("mask"_a = text));
  nb::object data = inputs[0];
  nb::object pred;
  // Reached only without a cache. The handler or the model is called again for each condition, on
  // that condition's rows, so a score costs far more here.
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
  const SplitConditions sides = split_conditions(node_handle, split_value, split_feature, split_symbol);
  // Split sides that are not to be scored leave before any metric call or debug line, with None
  // for both scores and for the better side.
  if (!sides.scored()) return split_result(sides, nb::none(), nb::none(), nb::none());
  const bool debug_on = debug_enabled();
  const std::string shown_split = split_feature + " " + split_symbol + " " + shown(split_value);
  if (debug_on) {
    debug(shown_split + " = " + std::to_string(sides.left_count) + " members not " + shown_split + " = " +
          std::to_string(sides.right_count) + " members");
  }
  // Decides from the two counts and `min_samples` which sides are worth a score. A side left out
  // keeps None, and `better_side` receives that None.
  const trees::ScoredSides scored = trees::sides_to_score(sides.left_count, sides.right_count, min_samples);
  nb::object left_score = scored.left ? score_condition(sides.left) : nb::none();
  nb::object right_score = scored.right ? score_condition(sides.right) : nb::none();
  if (debug_on) {
    if (scored.left) debug("Score where " + shown_split + " is " + shown(left_score));
    if (scored.right) debug("Score where not (" + shown_split + ") is " + shown(right_score));
  }
  return split_result(sides, left_score, right_score, better_side(left_score, right_score));
}

std::optional<RateTrials> MetricDatasetTree::rate_trials_of(const DatasetTreeNode& node) {
  const std::optional<CountedRate> rate = counted_rate_of(metric);
  if (!rate) return std::nullopt;
  // Rates that look at one outcome use only part of a node's rows: the true positive rate those
  // labelled positive, the true negative rate those labelled negative. Other built-in rates use
  // all of them.
  const bool by_outcome = *rate == CountedRate::kTruePositiveRate || *rate == CountedRate::kTrueNegativeRate;
  nb::handle outcome = *rate == CountedRate::kTruePositiveRate   ? nb::handle(positive_outcome_label)
                       : *rate == CountedRate::kTrueNegativeRate ? nb::handle(negative_outcome_label)
                                                                 : nb::handle();
  // Without the outcome label those rows can't be told apart, so no counts are given rather than
  // counts over the wrong rows.
  if (by_outcome && (!outcome.is_valid() || outcome.is_none())) return std::nullopt;
  double value = 0.0;
  // A node whose score is not a number, such as None, has no counts.
  if (!number_of(node.score, value)) return std::nullopt;
  // The rows the rate counts there: all of them, or those labelled with the outcome.
  std::int64_t counted = node.number_of_samples;
  if (const SideHits* known = by_outcome ? known_hits_of(node) : nullptr) {
    // Counted with its parent's sides: the rows the rate counts are those labelled with the outcome.
    counted = known->rows;
  } else if (by_outcome) {
    nb::object target = x.attr("target_name");
    // Narrows the node's own mask by the target: a node of 80 rows with 50 labelled positive gives
    // 50 trials for the true positive rate.
    const std::string condition =
        join_rule(node.x_mask, condition_clause(nb::cast<std::string>(target), "==", outcome));
    counted = nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(condition), dataset_segment));
  }
  // Turns the share back into a count: a rate of 0.8 over 50 rows means 40 successes.
  return trials_of_rate(value, counted);
}

std::vector<std::string> MetricDatasetTree::segments_within_chance(double level) {
  std::vector<std::string> within;
  const std::optional<CountedRate> rate = counted_rate_of(metric);
  // An empty answer therefore has two meanings: no segment is within chance, or nothing could be
  // tested because the metric is no built-in rate or the tree has no nodes.
  if (!rate || nb::len(nodes) == 0) return within;
  // The root's counts are read once and serve as the whole that each later node is compared with.
  // A group difference doesn't use them.
  const std::optional<RateTrials> all = use_metric_diff ? std::nullopt : rate_trials_of(as_dataset_node(nodes[0]));
  for (nb::handle node_handle : nodes) {
    const DatasetTreeNode& node = as_dataset_node(node_handle);
    if (!is_node_segment_valid(node_handle)) continue;
    // A negative parent index marks the root. Its last argument is 1 where other nodes pass
    // `chosen_among`, as no split was picked to reach it.
    if (node.parent_index < 0 && !use_metric_diff) {
      // The whole table's value has nothing outside it to differ from: only its crossing is tested.
      if (!all || !snapshots::crossing_beyond_chance(false, *all, RateTrials{}, threshold, maximize, level, 1)) {
        within.push_back(segment_key(node, true));
      }
      continue;
    }
    if (use_metric_diff) {
      // A group difference is tested where the backend counts its groups' hits; elsewhere its
      // segments are kept untested.
      const std::optional<NodeTrials> trials = node_trials(node_handle);
      if (!trials) continue;
      const GroupedConfusion counts = group_counts(*rate, trials->first, trials->second);
      // `counts` already holds both groups, so it fills both count parameters; the root's counts
      // play no part in a difference.
      if (!snapshots::segment_beyond_chance(*rate, true, counts, counts, threshold, maximize, level,
                                            chosen_among(node))) {
        within.push_back(segment_key(node, true));
      }
      continue;
    }
    // The rule the trees over frames apply to their counted flags, on the counts the rate's
    // values give back.
    const auto counts = scored_segment_counts(*rate, rate_trials_of(node), all);
    // Missing counts put a plain rate's segment among those within chance, the opposite of the
    // difference branch above, which leaves such a segment out of the list.
    if (!counts || !snapshots::segment_beyond_chance(*rate, false, counts->first, counts->second, threshold, maximize,
                                                     level, chosen_among(node))) {
      within.push_back(segment_key(node, true));
    }
  }
  return within;
}

std::string MetricDatasetTree::get_title() {
  // The metric needs a `__name__`: one named `accuracy` gives "accuracy metric RCA Decision Tree".
  return nb::cast<std::string>(nb::str(metric.attr("__name__"))) + " metric RCA Decision Tree";
}

}  // namespace pellar::core::algorithms::py
