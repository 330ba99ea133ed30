#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms::py {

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
/// path's. With debug records wanted, the generic path runs.
class MetricDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  MetricDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                     PellarSettings settings, nb::object metric, nb::object model, nb::object predictions,
                     nb::object protected_values, bool use_metric_diff);

  nb::object get_predictions(nb::handle node);
  nb::object get_protected(nb::handle node);
  nb::object get_target(nb::handle node);
  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                         nb::handle split_value, const std::string& split_symbol) override;
  nb::object score_masked_segment(nb::handle node, nb::handle mask);
  std::string get_title() override;
  const SplitSweeper* split_sweeper() const override;
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;
  bool native_ready() const;
  /// The node or side score of the native path from its counts.
  double counted_score(const GroupedConfusion& counts) const;
  /// Each row's confusion flags (native path only).
  std::vector<std::uint8_t> row_flags;
  CountedRate rate = CountedRate::kAccuracy;

  nb::object protected_values;
  nb::object metric;
  nb::object model;
  nb::object predictions;
  bool use_metric_diff = false;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void prepare_native();
  bool counted_ = false;
  nb::object counted_metric_;
  nb::object counted_predictions_;
  nb::object counted_protected_;
  nb::object counted_settings_;
  bool counted_difference_ = false;
};

}  // namespace pellar::core::algorithms::py
