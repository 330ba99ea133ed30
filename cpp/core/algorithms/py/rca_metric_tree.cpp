/*
 * Scores decision tree nodes by a model metric, or by that metric's difference between two groups,
 * and lends the split search sweeps over data read once where the metric allows it. The
 * constructor settles the predictions as an array, then prepares either confusion flags for each
 * row or neighbour sides, and remembers the metric, predictions, protected values and settings
 * they came from. Before a sweep is lent, those remembered objects are compared by identity with
 * the current members, so replacing one of them withdraws the sweeps. The stop rule and the tests
 * against chance read the same flags, or the group memberships of the rows.
 */
#include "core/algorithms/py/rca_metric_tree.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <cmath>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"
#include "core/algorithms/py/rca_tree_support.hpp"
#include "core/algorithms/py/confusion_flags.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/snapshots/metric_chance.hpp"

// The metric tree: segments where a model's metric differs between the groups.

namespace pellar::core::algorithms::py {

using namespace nb::literals;
using namespace rca_support;

// The parameters share their names with the members, and those taken by value have been moved from
// by the time the body runs. The body therefore has to go through `this->`: a bare `predictions`
// there would be the emptied parameter.
MetricDecisionTree::MetricDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                       PellarSettings settings, nb::object metric, nb::object model,
                                       nb::object predictions, nb::object protected_values, bool use_metric_diff)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)),
      protected_values(std::move(protected_values)),
      metric(std::move(metric)),
      model(std::move(model)),
      predictions(std::move(predictions)),
      use_metric_diff(use_metric_diff) {
  if (this->model.is_none() && this->predictions.is_none()) {
    throw common::InvalidArgument("No model or model predictions provided in the config.");
  }
  // Given predictions win over a model: `predict` is called only when there are none, so a tree
  // built with both never runs the model.
  if (this->predictions.is_none()) {
    // The user's model gets the frame it was fitted on, its column names kept (a pipeline
    // may select columns by name); only data without columns goes as the tree's array.
    const bool frame = nb::hasattr(x, "columns") && nb::hasattr(x, "iloc");
    this->predictions = this->model.attr("predict")(frame ? nb::borrow(x) : x_frame().values_array());
  }
  // Later code indexes these by a row mask and reads `ndim` and `dtype`, which a plain list does
  // not offer. The conversion also has to come before `prepare_native`, which remembers the very
  // objects it read: converting afterwards would make a new object and the identity checks would
  // fail.
  this->predictions = numpy().attr("asarray")(this->predictions);
  if (!this->protected_values.is_none()) this->protected_values = numpy().attr("asarray")(this->protected_values);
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
  const char* through;
};

// Only the three entries with a last field read their value through an accuracy metric, which
// `native_ready` has to check for handlers as well. `individual_fairness` is absent on purpose of
// the lookup: a metric is thus served by the counts or by the neighbour sides, not by both.
constexpr CountedMetric kCountedMetrics[] = {
    {kAccuracyModule, "accuracy", CountedRate::kAccuracy, nullptr},
    {kAccuracyModule, "true_pos_rate", CountedRate::kTruePositiveRate, nullptr},
    {kAccuracyModule, "true_neg_rate", CountedRate::kTrueNegativeRate, nullptr},
    {kBiasModule, "demographic_parity", CountedRate::kSelectionRate, nullptr},
    {kBiasModule, "equal_odds_tpr", CountedRate::kTruePositiveRate, "true_pos_rate"},
    {kBiasModule, "equal_opportunity", CountedRate::kTruePositiveRate, "true_pos_rate"},
    {kBiasModule, "equal_odds_tnr", CountedRate::kTrueNegativeRate, "true_neg_rate"},
};

const CountedMetric* counted_metric(nb::handle metric) {
  for (const CountedMetric& entry : kCountedMetrics) {
    // The match is by identity, so a user's function that merely has the same name, or wraps the
    // built-in one, is not taken for it. The returned pointer refers to the static table and stays
    // valid.
    if (metric.is(metrics::py::family_module(entry.module).attr(entry.name))) return &entry;
  }
  return nullptr;
}

// Whether a handler of the user's for arrays takes the place of the built-in metric.
bool handled(const char* module, const char* name) {
  return !metrics::py::family_module(module)
              .attr("get_proxy_metric_handler")(name, common::py::cached_module("numpy").attr("ndarray"))
              .is_none();
}

// A missing key and a key set to None give the same answer, so callers need not tell the two
// apart.
nb::object setting(const nb::dict& config, const char* key) {
  return config.contains(key) ? nb::object(config[key]) : nb::none();
}

// The settings the flags are worked out from, to tell later whether they still hold.
nb::tuple outcome_settings(const nb::dict& config) {
  return nb::make_tuple(setting(config, "positive_outcome_label"), setting(config, "negative_outcome_label"),
                        setting(config, "privileged"), setting(config, "unprivileged"));
}

// Elements are compared by identity, not by Python equality, which could run user code or give an
// array instead of a truth value. An equal but newly made list therefore counts as a change. An
// empty handle, as before the first snapshot or after `clear`, matches nothing.
bool same_objects(nb::handle left, nb::handle right) {
  if (!left.is_valid() || !right.is_valid() || nb::len(left) != nb::len(right)) return false;
  for (std::size_t i = 0; i < nb::len(left); ++i) {
    if (!left[i].is(right[i])) return false;
  }
  return true;
}

// Each row's membership of the privileged and of the unprivileged group, as the difference
// selects them; none where the protected values do not cover the `rows`.
std::optional<std::array<std::vector<std::uint8_t>, 2>> group_flags(nb::handle protected_values, const nb::dict& config,
                                                                    std::int64_t rows) {
  if (protected_values.is_none() || nb::len(protected_values) != static_cast<std::size_t>(rows)) return std::nullopt;
  std::array<std::vector<std::uint8_t>, 2> groups;
  const char* keys[2] = {"privileged", "unprivileged"};
  for (int g = 0; g < 2; ++g) {
    metrics::py::LabelColumn chosen =
        metrics::py::read_labels(metrics::py::group_mask(protected_values, setting(config, keys[g])));
    // The flags are later indexed by row position in the whole table, so a mask of another length
    // is refused instead of being read past its end.
    if (chosen.size() != static_cast<std::size_t>(rows)) return std::nullopt;
    groups[g] = metrics::py::flags_equal(chosen, nb::bool_(true));
  }
  return groups;
}

}  // namespace

// Each early return before the sides are stored leaves `neighbour_sides_` null, which
// `neighbours_ready` reads as not prepared; nothing is reported as an error.
void MetricDecisionTree::prepare_neighbours() {
  if (!metric.is(metrics::py::family_module(kBiasModule).attr("individual_fairness"))) return;
  if (nb::len(predictions) != static_cast<std::size_t>(number_of_samples)) return;
  if (use_metric_diff &&
      (protected_values.is_none() || nb::len(protected_values) != static_cast<std::size_t>(number_of_samples))) {
    return;
  }
  // The kinds are NumPy's one-letter codes for boolean, signed, unsigned and floating types.
  // Object, string, complex and date arrays fall outside them.
  auto numeric = [](nb::handle array) {
    const std::string kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
  };
  // A column of shape (n, 1) has the right length but two dimensions, so it is turned away here
  // along with predictions that are not numbers.
  if (nb::cast<int>(predictions.attr("ndim")) != 1 || !numeric(predictions)) return;
  nb::object values = x_frame().values_array();
  if (nb::cast<int>(values.attr("ndim")) != 2) return;
  nb::handle numpy = common::py::cached_module("numpy");
  const metrics::py::LabelColumn labels = metrics::py::read_labels(predictions);
  if (!labels.numeric) return;
  std::vector<double> predicted(labels.values.begin(), labels.values.end());
  const auto columns = nb::cast<std::size_t>(values.attr("shape")[1]);
  std::shared_ptr<metrics::SideConsistency> sides;
  if (numeric(values)) {
    // Numbers reach the metric as they are.
    auto matrix = nb::cast<nb::ndarray<const double, nb::ndim<2>, nb::c_contig>>(
        numpy.attr("ascontiguousarray")(values, "dtype"_a = nb::object(numpy.attr("float64"))));
    std::vector<double> read(matrix.data(), matrix.data() + matrix.size());
    sides = std::make_shared<metrics::SideConsistency>(
        metrics::SideConsistency::of_numbers(std::move(read), columns, std::move(predicted),
                                             static_cast<std::size_t>(metrics::py::kNumberOfNearestNeighbors)));
  } else {
    // Mixed values reach it as the frame of their columns, prepared side by side.
    neighbour_frame_ = datasets::py::frame_table(common::py::cached_module("pandas").attr("DataFrame")(values));
    for (const datasets::TableColumn& column : neighbour_frame_.table->columns()) {
      // Returning here leaves `neighbour_sides_` null although the frame is already filled, so no
      // neighbour sweep is lent for such data.
      if (column.type() == datasets::ColumnType::kDateTime) return;  // dates are told by the whole column
    }
    sides = std::make_shared<metrics::SideConsistency>(
        metrics::SideConsistency::of_table(neighbour_frame_.table, std::move(predicted),
                                           static_cast<std::size_t>(metrics::py::kNumberOfNearestNeighbors)));
  }
  // The member points to a const object, so the groups below are set through the local pointer,
  // which shares the same object.
  neighbour_sides_ = sides;
  if (use_metric_diff) {
    // The groups as the difference selects them, over all rows at once.
    auto groups = group_flags(protected_values, config, number_of_samples);
    // The sides are already stored at this point, but `neighbour_metric_` is still empty, so the
    // identity check in `neighbours_ready` fails and they are not used.
    if (!groups) return;
    sides->set_groups(std::move((*groups)[0]), std::move((*groups)[1]));
    neighbour_protected_ = protected_values;
    neighbour_settings_ = outcome_settings(config);
  }
  neighbour_difference_ = use_metric_diff;
  neighbour_metric_ = metric;
  neighbour_predictions_ = predictions;
}

// Asked anew for each sweeper, because the members are public and handlers can be registered after
// the tree was built.
bool MetricDecisionTree::neighbours_ready() const {
  if (!neighbour_sides_ || debug_enabled() || use_metric_diff != neighbour_difference_ ||
      !metric.is(neighbour_metric_) || !predictions.is(neighbour_predictions_)) {
    return false;
  }
  if (handled(kBiasModule, "individual_fairness")) return false;
  // Without the difference the sides hold no groups, so a change of the protected values or of the
  // group settings cannot make them stale and is not looked at.
  if (!use_metric_diff) return true;
  if (!protected_values.is(neighbour_protected_) || !same_objects(outcome_settings(config), neighbour_settings_)) {
    return false;
  }
  // Neither a handler of the difference itself for arrays.
  return calculation_handlers::py::get_calculation_handler("metric_diff",
                                                           common::py::cached_module("numpy").attr("ndarray"))
      .is_none();
}

std::optional<CountedRate> counted_rate_of(nb::handle metric) {
  const CountedMetric* counted = counted_metric(metric);
  return counted == nullptr ? std::nullopt : std::optional<CountedRate>(counted->rate);
}

std::optional<CountedMetricName> counted_metric_name(nb::handle metric) {
  const CountedMetric* counted = counted_metric(metric);
  if (counted == nullptr) return std::nullopt;
  // The names point to string literals, so the result may outlive the metric it was asked for.
  return CountedMetricName{counted->rate, counted->module, counted->name};
}

// Each early return leaves `counted_` false, and with it the native counts unused. The snapshot is
// taken only once the flags exist, and `counted_` is set last.
void MetricDecisionTree::prepare_native() {
  prepare_neighbours();
  const CountedMetric* counted = counted_metric(metric);
  if (counted == nullptr) return;
  // The column check protects the indexing of column 0 below, and the length check keeps one
  // prediction to each row.
  if (y_frame().columns.empty() || nb::len(predictions) != static_cast<std::size_t>(number_of_samples)) return;
  if (use_metric_diff &&
      (protected_values.is_none() || nb::len(protected_values) != static_cast<std::size_t>(number_of_samples))) {
    return;
  }
  // Takes the first label column as a one-dimensional array, the same column `get_target` hands to
  // the metric.
  nb::object labels = y_frame().values_array()[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
  // Protected values are passed on only for a difference; for a plain metric they are replaced by
  // None even when the tree has them.
  std::optional<std::vector<std::uint8_t>> flags =
      confusion_row_flags(predictions, labels,
                          {setting(config, "positive_outcome_label"), setting(config, "negative_outcome_label"),
                           use_metric_diff ? protected_values : nb::object(nb::none()), setting(config, "privileged"),
                           setting(config, "unprivileged")});
  if (!flags) return;
  row_flags = std::move(*flags);
  rate = counted->rate;
  counted_metric_ = metric;
  counted_predictions_ = predictions;
  counted_protected_ = protected_values;
  counted_settings_ = outcome_settings(config);
  counted_difference_ = use_metric_diff;
  counted_ = true;
}

bool MetricDecisionTree::native_ready() const {
  if (!counted_ || debug_enabled() || use_metric_diff != counted_difference_ || !metric.is(counted_metric_) ||
      !predictions.is(counted_predictions_) || !protected_values.is(counted_protected_) ||
      !same_objects(outcome_settings(config), counted_settings_)) {
    return false;
  }
  const CountedMetric* counted = counted_metric(metric);
  if (counted == nullptr || handled(counted->module, counted->name)) return false;
  // A bias metric can be changed from underneath: `equal_opportunity` reads its value from
  // `true_pos_rate`, so a user's array handler for the latter would alter the score while the
  // counts would not follow.
  if (counted->through != nullptr && handled(kAccuracyModule, counted->through)) return false;
  if (use_metric_diff) {
    // Neither a handler of the difference itself for arrays.
    nb::object handler = calculation_handlers::py::get_calculation_handler(
        "metric_diff", common::py::cached_module("numpy").attr("ndarray"));
    if (!handler.is_none()) return false;
  }
  return true;
}

// The node's positions are rows of the whole table, which is why they can index `row_flags`
// directly.
GroupedConfusion MetricDecisionTree::node_counts(const TreeNode& node) const {
  GroupedConfusion segment;
  segment.add_rows(node.x_rows().positions(), row_flags);
  return segment;
}

// The memberships are kept until the protected values or the settings are replaced by other
// objects; an empty result is worked out again at the next call. The pointer refers to the member,
// so it must not be held across another call that may refill it or across `clear`.
const std::array<std::vector<std::uint8_t>, 2>* MetricDecisionTree::consistency_groups() {
  if (!neighbour_gap_tested()) return nullptr;
  if (!consistency_groups_ || !protected_values.is(consistency_protected_) ||
      !same_objects(outcome_settings(config), consistency_settings_)) {
    consistency_groups_ = group_flags(protected_values, config, number_of_samples);
    consistency_protected_ = protected_values;
    consistency_settings_ = outcome_settings(config);
  }
  return consistency_groups_ ? &*consistency_groups_ : nullptr;
}

// Adds up the membership bytes over the node's rows. For rows 0, 2 and 3, privileged flags 1, 0,
// 0, 1 and unprivileged flags 0, 1, 1, 0 give 2 and 1. A row in neither group adds nothing.
std::array<std::int64_t, 2> MetricDecisionTree::group_rows(const std::array<std::vector<std::uint8_t>, 2>& groups,
                                                           const TreeNode& node) const {
  std::array<std::int64_t, 2> rows{0, 0};
  for (const std::int64_t row : node.x_rows().positions()) {
    rows[0] += groups[0][static_cast<std::size_t>(row)];
    rows[1] += groups[1][static_cast<std::size_t>(row)];
  }
  return rows;
}

bool MetricDecisionTree::crossing_tested() {
  // `row_flags` is public, so its length is checked before `node_counts` indexes it by row. This
  // does not ask `native_ready`: the counts serve the chance test even when debug records keep the
  // sweeps from running.
  if (counted_) return row_flags.size() == static_cast<std::size_t>(number_of_samples);
  return consistency_groups() != nullptr;
}

bool MetricDecisionTree::crossing_stops(TreeNode& node, double level) {
  if (!counted_) {
    const auto* groups = consistency_groups();
    double gap = 0.0;
    // With no groups or no readable score there is nothing to test, so the threshold alone decides
    // and the node stops.
    if (groups == nullptr || !score_value(node.score, gap)) return true;
    const std::array<std::int64_t, 2> rows = group_rows(*groups, node);
    return snapshots::bounded_crossing_beyond_chance(gap, rows[0], rows[1], threshold, maximize, level,
                                                     chosen_among(node));
  }
  // A rate is tested from the node's confusion counts, not from `node.score`, since the counts
  // also carry how many rows stand behind the value.
  return snapshots::crossing_beyond_chance(rate, use_metric_diff, node_counts(node), threshold, maximize, level,
                                           chosen_among(node));
}

// The order matters: an unreadable score stops first, then the limits that hold whatever the
// threshold, then a node within the threshold goes on splitting. Only a node past the threshold
// reaches the chance test, which can let it split further. With no growth level, or nothing to
// test by, the base rule decides alone.
bool MetricDecisionTree::stop_split(nb::handle node_handle) {
  if (std::isnan(growth_level) || !crossing_tested()) return PellarBaseDecisionTree::stop_split(node_handle);
  TreeNode& node = as_node(node_handle);
  double score = 0.0;
  if (!score_value(node.score, score)) return true;
  const trees::StopRule rule = stop_rule();
  if (trees::stops_regardless_of_threshold(rule, score, node.number_of_samples, node.depth)) return true;
  if (rule.find_most_granular || !trees::beyond_threshold(rule, score)) return false;
  return crossing_stops(node, growth_level);
}

// Repeats the conditions of `stop_split` so that only leaves stopped by their crossing are
// considered; a change to one of the two must be made in the other. With `find_most_granular` the
// crossing never stops a node, so the answer is false at once.
bool MetricDecisionTree::stops_within_chance_at(double level) {
  if (std::isnan(growth_level) || !crossing_tested()) return false;
  const trees::StopRule rule = stop_rule();
  if (rule.find_most_granular) return false;
  for (nb::handle node_handle : nodes) {
    TreeNode& node = as_node(node_handle);
    double score = 0.0;
    if (!node.isleaf() || !score_value(node.score, score) || !trees::beyond_threshold(rule, score) ||
        trees::stops_regardless_of_threshold(rule, score, node.number_of_samples, node.depth)) {
      continue;
    }
    // The leaf counts when its crossing passes at `growth_level` but no longer at `level`. One
    // such leaf settles the answer, so the remaining nodes are not visited.
    if (crossing_stops(node, growth_level) && !crossing_stops(node, level)) return true;
  }
  return false;
}

// Unlike `neighbours_ready`, this asks neither for prepared sides nor for debug records to be off,
// because the test needs only the nodes' scores and group memberships. It therefore also holds for
// data with date columns.
bool MetricDecisionTree::neighbour_gap_tested() const {
  if (!use_metric_diff || !metric.is(metrics::py::family_module(kBiasModule).attr("individual_fairness")) ||
      handled(kBiasModule, "individual_fairness")) {
    return false;
  }
  return calculation_handlers::py::get_calculation_handler("metric_diff",
                                                           common::py::cached_module("numpy").attr("ndarray"))
      .is_none();
}

std::vector<std::string> MetricDecisionTree::segments_within_chance(double level) {
  std::vector<std::string> within;
  if (nb::len(nodes) > 0 && neighbour_gap_tested()) {
    // The groups' gap of mean consistency, each row's in [0, 1], tested at its rows of the two
    // groups with the largest variance such values have, as the bias scan tests it.
    const auto* groups = consistency_groups();
    for_each_valid_segment([&](TreeNode& node) {
      double gap = 0.0;
      // The zero counts are placeholders: when the groups are missing, the condition below is met
      // by its first part and the counts are not read. Each valid segment is then listed as within
      // chance.
      const std::array<std::int64_t, 2> rows = groups ? group_rows(*groups, node) : std::array<std::int64_t, 2>{0, 0};
      if (groups == nullptr || !score_value(node.score, gap) ||
          !snapshots::bounded_segment_beyond_chance(gap, rows[0], rows[1], threshold, maximize, level,
                                                    chosen_among(node))) {
        within.push_back(segment_key(node, true));
      }
    });
    return within;
  }
  // An empty answer here means that nothing was tested, the same value as when each segment lies
  // beyond chance; callers cannot tell the two apart from the result.
  if (!counted_ || nb::len(nodes) == 0 || row_flags.size() != static_cast<std::size_t>(number_of_samples)) {
    return within;
  }
  // The whole table's counts are summed once and shared by the segments, which are compared with
  // the rows outside them.
  GroupedConfusion all;
  for (std::uint8_t flags : row_flags) all.add(flags);
  for_each_valid_segment([&](TreeNode& node) {
    // A root is recognised by a parent index that is negative or points past the nodes. For a
    // group difference it is tested like the other segments, since its two groups can be compared
    // with each other.
    const bool root = node.parent_index < 0 || static_cast<std::size_t>(node.parent_index) >= nb::len(nodes);
    if (root && !use_metric_diff) {
      // The whole table's value has nothing outside it to differ from: only its crossing is tested.
      if (!crossing_stops(node, level)) within.push_back(segment_key(node, true));
      return;
    }
    const bool beyond = snapshots::segment_beyond_chance(rate, use_metric_diff, node_counts(node), all, threshold,
                                                         maximize, level, chosen_among(node));
    if (!beyond) within.push_back(segment_key(node, true));
  });
  return within;
}

// Null means that neither preparation holds any more, and candidates are then scored through
// `score_split`. The pointer is this tree itself, so the caller does not own it.
const SplitSweeper* MetricDecisionTree::split_sweeper() const {
  return native_ready() || neighbours_ready() ? this : nullptr;
}

ConfusionCounter MetricDecisionTree::counter() const {
  return ConfusionCounter{row_flags, rate, use_metric_diff, min_samples, maximize};
}

std::unique_ptr<ContinuousSweep> MetricDecisionTree::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                      const SortedSide&) const {
  // A sweeper is lent only when one preparation is ready, and `native_ready` requires `counted_`.
  // Without it the neighbour sides must be the ready ones, so the pointer is not null. The label
  // side is left unread, because the predictions are already inside the sides.
  if (!counted_) return neighbour_continuous_sweep({neighbour_sides_.get(), min_samples, maximize}, x);
  return std::make_unique<CountedContinuousSweep<ConfusionCounter>>(counter(), x);
}

std::unique_ptr<CategoricalSweep> MetricDecisionTree::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                        const GroupedSide&) const {
  if (!counted_) return neighbour_categorical_sweep({neighbour_sides_.get(), min_samples, maximize}, x);
  // The labels are already folded into `row_flags`, so the second side is not needed here either.
  return std::make_unique<CountedCategoricalSweep<ConfusionCounter>>(counter(), x);
}

nb::object MetricDecisionTree::get_predictions(nb::handle node) {
  if (predictions.is_none()) return nb::none();
  return predictions[as_node(node).x_int_mask()];
}

// Has no check for None of its own: `score_masked_segment` asks for it only when the tree has
// protected values, and other callers must do the same.
nb::object MetricDecisionTree::get_protected(nb::handle node) { return protected_values[as_node(node).x_int_mask()]; }

nb::object MetricDecisionTree::get_target(nb::handle node) {
  nb::object rows = get_y_masked(node);
  return rows[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), 0)];
}

// The mask runs over the node's own rows, not the table's, because it is applied after the node's
// rows were selected: a node of 4 rows needs 4 entries. A None mask scores the whole node.
nb::object MetricDecisionTree::score_masked_segment(nb::handle node, nb::handle mask) {
  nb::dict arguments;
  auto pick = [&](nb::object values) { return mask.is_none() ? values : masked(values, mask); };
  arguments["data"] = pick(get_x_masked(node));
  arguments["pred"] = pick(get_predictions(node));
  arguments["label"] = pick(get_target(node));
  if (!protected_values.is_none()) arguments["protected"] = pick(get_protected(node));
  for (const char* key : {"positive_outcome_label", "negative_outcome_label", "privileged", "unprivileged"}) {
    // A key missing from the settings is left out altogether, so a plain metric falls back on its
    // own default. `metric_diff` takes positional arguments, so there `given` fills the gap with
    // None.
    if (config.contains(key)) arguments[key] = config[key];
  }
  if (use_metric_diff) {
    auto given = [&](const char* key) { return arguments.contains(key) ? nb::object(arguments[key]) : nb::none(); };
    nb::dict result =
        metrics::py::metric_diff(metric, given("pred"), given("label"), given("protected"), given("data"),
                                 given("privileged"), given("unprivileged"), given("positive_outcome_label"),
                                 given("negative_outcome_label"), nb::args(), nb::kwargs());
    // The difference comes back in a dict under the metric's own name, so the metric needs a
    // `__name__`.
    return result[metric.attr("__name__")];
  }
  PyObject* result = PyObject_Call(metric.ptr(), nb::tuple().ptr(), arguments.ptr());
  // A null result means a Python exception is pending, and throwing passes it on. A valid result
  // is a new reference, which `steal` takes over so that it is released once.
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result).attr("value");
}

nb::object MetricDecisionTree::calculate_score(nb::handle node) { return score_masked_segment(node, nb::none()); }

nb::object MetricDecisionTree::score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                                           nb::handle split_value, const std::string& split_symbol) {
  nb::str split(split_feature.c_str());
  // Rows with a missing value are on neither side, so the two counts can add up to less than the
  // node's rows.
  auto [lhs, rhs] = split_sides(get_x_masked_feature(node, split), split_function, split_value, split_symbol);
  const std::int64_t num_lhs = count_true(lhs);
  const std::int64_t num_rhs = count_true(rhs);
  // A side of fewer than 2 rows gives the candidate no score, whatever `min_samples` is.
  if (num_lhs < 2 || num_rhs < 2) return nb::none();
  // A side below `min_samples` beside one that reaches it is not read by the split's score:
  // it is scored only for the debug lines.
  const bool debug_on = debug_enabled();
  // With `min_samples` 100 and sides of 150 and 40 rows only the left is scored, and `combine`
  // returns it without reading the right, which stays None. Debug records cause extra metric calls
  // but do not change the choice.
  const trees::ScoredSides scored = trees::sides_to_score(num_lhs, num_rhs, min_samples);
  nb::object left = scored.left || debug_on ? score_masked_segment(node, lhs) : nb::object(nb::none());
  nb::object right = scored.right || debug_on ? score_masked_segment(node, rhs) : nb::object(nb::none());
  if (debug_on) {
    const std::string condition = split_feature + " " + split_symbol + " " + text(split_value);
    debug(condition + " = " + std::to_string(num_lhs) + " members not " + condition + " = " + std::to_string(num_rhs) +
          " members");
    debug("Score where " + condition + " is " + text(left));
    debug("Score where not (" + condition + " is " + text(right));
  }
  return combine(left, right, num_lhs, num_rhs, min_samples, maximize);
}

std::string MetricDecisionTree::get_title() { return text(metric.attr("__name__")) + " metric RCA Decision Tree"; }

// Reports the Python references held here so that the garbage collector can find cycles, for
// instance through the user's model. A nonzero result ends the visit at once. A new Python member
// has to be added both here and in `clear`.
int MetricDecisionTree::traverse(visitproc visit, void* arg) const {
  if (int result = PellarBaseDecisionTree::traverse(visit, arg); result != 0) return result;
  if (int result = neighbour_frame_.traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, protected_values, metric, model, predictions, counted_metric_,
                               counted_predictions_, counted_protected_, counted_settings_, neighbour_metric_,
                               neighbour_predictions_, neighbour_protected_, neighbour_settings_,
                               consistency_protected_, consistency_settings_);
}

// Breaks cycles by leaving empty handles, which are not Python's None: `is_none()` is false on
// them, so the members must not be used as values afterwards.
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
  // Dropped together with the objects it vouches for, so that `native_ready` answers false before
  // it compares any of them.
  counted_ = false;
  consistency_groups_.reset();
  consistency_protected_ = nb::object();
  consistency_settings_ = nb::object();
  neighbour_sides_.reset();
  neighbour_frame_.clear();
  neighbour_metric_ = nb::object();
  neighbour_predictions_ = nb::object();
  neighbour_protected_ = nb::object();
  neighbour_settings_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
