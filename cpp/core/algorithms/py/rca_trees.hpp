#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/contingency_sweep.hpp"
#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::py {

// The root-cause trees: they only score rows for the segment engine. Measures, metrics,
// models and encoders are Python callables reached through the generic hooks, so user
// measures, calculation handlers and Python overrides all take effect.

/// `PellarDriftDecisionTree`: a node scores the drift measure of `score_feature` between
/// its base rows (x) and comparison rows (y); a side with fewer than 2 base rows or no
/// comparison rows scores None without calling the measure.
//
// Native path: when the measure is the built-in `psi` or `jensen_shannon`, the score
// feature is numeric in both frames and binned over given breakpoints, and no histogram
// handler is registered for arrays, the split search sweeps per-bin counts of the score
// feature instead of calling the measure for every candidate. It computes the same shares
// and calls the same kernels, so scores, splits and segments are the generic path's. With
// debug records wanted, the generic path runs (its split lines are the tree's own).
//
// For the built-in `kolmogorov_smirnov` (no 'ks_2samp' handler registered for arrays, a
// numeric score feature in both frames) the sweep ranks the score values of a node once
// per column and scores each side by the p-value of the two-sample test, with the
// measure's explicit method: scipy's exact method up to 10000 values per sample (computed
// natively, operation for operation), the asymptotic one beyond (and where the exact one
// is unsuccessful, with scipy's warning), as the measure itself computes them.
class DriftDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  DriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                    PellarSettings settings, std::string score_feature, nb::object measure);

  bool is_split_feature(const std::string& column) override;
  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                         nb::handle split_value, const std::string& split_symbol) override;
  std::string get_title() override;
  const SplitSweeper* split_sweeper() const override;

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// The side score of the native path from bin counts (comparison first, as the hook).
  std::optional<double> side_score(std::span<const std::int64_t> comparison_bins, std::int64_t comparison_rows,
                                   std::span<const std::int64_t> base_bins, std::int64_t base_rows) const;
  /// The split score of the native path from the two side scores and their base rows.
  std::optional<double> combined(std::optional<double> left, std::optional<double> right, std::int64_t num_lhs,
                                 std::int64_t num_rhs) const;
  /// Whether the native path may score this tree's splits now.
  bool native_ready() const;

  /// The keys (as `get_segments` names them) of the valid segments whose difference is
  /// within chance at `level`: the segment's two-sample test does not reject. The test is
  /// the chi-square test of homogeneity on the segment's bins (a binned measure over
  /// breakpoints) or categories (a categorical score feature), else the Kolmogorov-Smirnov
  /// test of its raw samples. A score feature the frames do not both hold tests nothing.
  std::vector<std::string> segments_within_chance(double level);

  std::string score_feature;
  nb::object measure;
  /// Bin of each base (x) and comparison (y) row's score value, -1 outside the edges.
  std::vector<std::int32_t> x_bins;
  std::vector<std::int32_t> y_bins;
  std::size_t bins = 0;
  bool jensen = false;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object measured(nb::handle first, nb::handle second, std::int64_t base_rows, std::int64_t comparison_rows);
  void prepare_native();
  void prepare_ranked();
  // The score feature's columns in both frames, when both are numeric.
  std::optional<std::pair<const TreeColumn*, const TreeColumn*>> numeric_score_columns();
  // The positions of the score feature in both frames, when both hold it.
  std::optional<std::pair<std::size_t, std::size_t>> score_column_indices() const;
  bool binned_ = false;
  // The KS sweep: the score column's values per row, and what they were taken for.
  bool ranked_ = false;
  mutable KsScoring ks_;
  std::string ranked_feature_;
  nb::object ranked_measure_;
  // What the bins were made from: the native path holds while the tree still has them.
  nb::object binned_measure_;
  nb::object binned_edges_;
};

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

/// `PellarConceptDriftDecisionTree`: a node scores the largest concept-drift measure, over
/// the score feature's classes, between the base and comparison distributions of the
/// target within each class.
//
// Native path: for the built-in concept-drift measures, the class of every row's score
// feature and target value is worked out once (the generic path's bins and categories),
// and the split search sweeps contingency counts, scoring each side with the measure's
// kernel on the same conditional shares. With debug records wanted, the generic path runs.
class ConceptDriftDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  ConceptDriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                           PellarSettings settings, std::string score_feature, std::string target_feature,
                           nb::object measure, std::int64_t number_of_bins);

  bool is_split_feature(const std::string& column) override;
  /// (counter, labels) of `values` against `all_values`.
  nb::tuple get_counter_values(nb::handle values, nb::handle all_values, bool is_categorical);
  static nb::object calculate_conditionals(nb::handle target_counter, nb::handle feature_counter,
                                           nb::handle target_values, nb::handle feature_values);
  nb::object score_masked_segment(nb::handle node, nb::handle masks);
  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                         nb::handle split_value, const std::string& split_symbol) override;
  bool stop_split(nb::handle node) override;
  std::string get_title() override;
  /// Whether the target is counted by category (the dataset's flag, else the tree's list).
  bool target_categorical();

  const SplitSweeper* split_sweeper() const override;
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;
  /// Whether the native path may score this tree's splits now (classes counted on demand).
  bool native_ready();

  std::string score_feature;
  std::string target_feature;
  nb::object measure;
  std::int64_t number_of_bins = 10;
  nb::object feature_values_all;
  nb::object target_values_all;
  nb::object target_is_categorical = nb::none();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object edges_of(nb::handle all_values);
  bool count_classes(nb::handle all_values, bool categorical, std::vector<std::int32_t>& labels,
                     std::size_t& classes);
  nb::dict edges_;
  nb::dict categories_;
  // The classes of the native path and what they were counted for.
  struct ClassesKey {
    nb::object measure;
    std::string score_feature;
    std::string target_feature;
    std::int64_t number_of_bins = 0;
    bool feature_categorical = false;
    bool target_categorical = false;
  };
  std::string built_score_feature_;
  std::string built_target_feature_;
  bool counted_ = false;
  bool counted_ok_ = false;
  ClassesKey counted_key_;
  std::vector<std::int32_t> feature_classes_;
  std::vector<std::int32_t> target_classes_;
  ContingencyScoring contingency_;
};

}  // namespace pellar::core::algorithms::py
