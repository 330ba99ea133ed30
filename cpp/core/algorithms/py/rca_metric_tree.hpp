#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/confusion_sweep.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/counted_sweep.hpp"
#include "core/algorithms/neighbour_sweep.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::algorithms::py {

/// The rate a built-in metric of confusion counts is the ratio of; none for any other metric.
std::optional<CountedRate> counted_rate_of(nb::handle metric);

/// A built-in rate metric: its rate, and the family module and name its handlers are
/// registered under.
struct CountedMetricName {
  CountedRate rate;
  const char* family;
  const char* name;
};

/// The rate, family and name of the built-in rate metric `metric`; none for any other metric.
std::optional<CountedMetricName> counted_metric_name(nb::handle metric);

/// `PellarMetricDecisionTree`: a node scores a model metric (or its privileged-minus-
/// unprivileged difference) over its rows.
///
/// Native path: for the built-in metrics whose value is a ratio of confusion counts
/// (`accuracy`, `true_pos_rate`, `true_neg_rate`, `demographic_parity`, `equal_odds_tpr`,
/// `equal_odds_tnr`, `equal_opportunity`), alone or as the group difference of
/// `metric_diff`, with no handler of the metric (or of the difference) registered for
/// arrays: each row's flags (hit, label and prediction outcomes, group) are worked out once
/// as the metrics compare them, and the split search sweeps confusion counts; the rates are
/// the metrics' own divisions (NaN on an empty denominator), so the trees are the generic
/// path's. For the built-in `individual_fairness`, alone or as the group difference (no
/// handler of either for arrays, numeric predictions) the features and predictions are read once and each candidate's
/// sides are scored natively, all of a column's at once, as the metric scores them on the
/// sides' rows. With debug records wanted, the generic path runs.
class MetricDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  MetricDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                     PellarSettings settings, nb::object metric, nb::object model, nb::object predictions,
                     nb::object protected_values, bool use_metric_diff);

  nb::object get_predictions(nb::handle node);
  nb::object get_protected(nb::handle node);
  nb::object get_target(nb::handle node);
  PELLAR_CONCRETE_TREE_OPERATIONS;
  nb::object score_masked_segment(nb::handle node, nb::handle mask);
  PELLAR_SPLIT_SWEEPER_OPERATIONS;
  bool native_ready() const;
  /// A node past the threshold is split no further only where its value lies past it beyond
  /// chance at its own counts (`crossing_beyond_chance` at `growth_level`); within chance it is
  /// split further, as a node within the threshold. Without the native flags, or with no
  /// growth level (NaN), every node past the threshold stops.
  bool stop_split(nb::handle node) override;
  /// Whether a leaf that stopped for its crossing beyond chance at `growth_level` is within
  /// chance of the threshold at the smaller `level`: grown at that level, the tree would split
  /// it further.
  bool stops_within_chance_at(double level);
  /// The keys of the valid segments that are no finding beyond chance (`segment_beyond_chance`
  /// at `level`): the segment's rate must differ beyond chance (the groups' rates for a
  /// difference, the segment against the rows outside it for a metric), and its value must
  /// lie past the tree's threshold beyond chance at its rows. The root of a plain metric has
  /// nothing outside it: only its crossing is tested. The built-in neighbourhood consistency's
  /// group difference is tested by `bounded_segment_beyond_chance` at its groups' rows.
  /// Without the native flags (a user's metric or handler) no segment is answered.
  std::vector<std::string> segments_within_chance(double level);
  /// The counter of the native path's sweeps, over the current settings.
  ConfusionCounter counter() const;
  /// Each row's confusion flags (native path only).
  std::vector<std::uint8_t> row_flags;
  CountedRate rate = CountedRate::kAccuracy;
  /// The level a node's crossing of the threshold is tested at while the tree grows (before
  /// the division by the candidate splits its rule was chosen among); NaN: not tested.
  double growth_level = std::numeric_limits<double>::quiet_NaN();

  nb::object protected_values;
  nb::object metric;
  nb::object model;
  nb::object predictions;
  bool use_metric_diff = false;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void prepare_native();
  void prepare_neighbours();
  bool neighbours_ready() const;
  /// Whether the tree scores the built-in neighbourhood consistency's group difference (no
  /// handler of it or of the difference for arrays): a gap of means of values in [0, 1].
  bool neighbour_gap_tested() const;
  /// The counts of the native flags over a node's rows.
  GroupedConfusion node_counts(const TreeNode& node) const;
  /// Whether a node past the threshold stops, its crossing tested at `level` (a rate's
  /// counts, or the consistency gap at its groups' rows).
  bool crossing_stops(TreeNode& node, double level);
  /// Whether a node's crossing can be tested: the native flags, or the consistency groups.
  bool crossing_tested();
  /// Each row's membership of the two groups of the consistency's difference, worked out once
  /// for the current protected values and settings; null where the tree scores another metric.
  const std::array<std::vector<std::uint8_t>, 2>* consistency_groups();
  /// The privileged and unprivileged rows of a node.
  std::array<std::int64_t, 2> group_rows(const std::array<std::vector<std::uint8_t>, 2>& groups,
                                         const TreeNode& node) const;
  std::optional<std::array<std::vector<std::uint8_t>, 2>> consistency_groups_;
  nb::object consistency_protected_;
  nb::object consistency_settings_;
  bool counted_ = false;
  // The built-in neighbourhood metric's sides, over the frame read once.
  std::shared_ptr<const metrics::SideConsistency> neighbour_sides_;
  datasets::py::FrameTable neighbour_frame_;
  nb::object neighbour_metric_;
  nb::object neighbour_predictions_;
  nb::object neighbour_protected_;
  nb::object neighbour_settings_;
  bool neighbour_difference_ = false;
  nb::object counted_metric_;
  nb::object counted_predictions_;
  nb::object counted_protected_;
  nb::object counted_settings_;
  bool counted_difference_ = false;
};

}  // namespace pellar::core::algorithms::py
