#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/bucket_drift_sweep.hpp"
#include "core/algorithms/category_drift_sweep.hpp"
#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::py {

/// `PellarDriftDecisionTree`: a node scores the drift measure of `score_feature` between
/// its base rows (x) and comparison rows (y); a side with fewer than 2 base rows or no
/// comparison rows scores None without calling the measure.
//
// Native path: when the measure is a registry row's whose kernel takes shares (`psi`,
// `jensen_shannon`, or a row added later), the score
// feature is numeric in both frames and binned over given breakpoints, and no histogram
// handler is registered for arrays, the split search sweeps per-bin counts of the score
// feature instead of calling the measure for every candidate. It computes the same shares
// and calls the same kernels, so scores, splits and segments are the generic path's. With
// debug records wanted, the generic path runs (its split lines are the tree's own).
//
// A categorical score feature (`is_categorical` set: texts, a yes/no label, coded
// categories) with a measure of such a row and no histogram handler of the
// user's sweeps per-category counts instead, summed in the measures' order of categories
// (a missing value is one category of its own).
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
  PELLAR_CONCRETE_TREE_OPERATIONS;
  PELLAR_SPLIT_SWEEPER_OPERATIONS;
  /// The bin and rank sweeps count the rows left of each cut in any order; the category
  /// sweep reads the order of first appearance and takes sorted sides.
  bool slotted_sides() const override { return categories_ == nullptr; }
  /// The bin sweep adds up bin counts per slot: it needs no side laid out.
  bool sweeps_slots() const override { return categories_ == nullptr && !ranked_; }
  std::unique_ptr<ContinuousSweep> slot_sweep(const SweepNode& node, const RankedSlots& x,
                                              const RankedSlots& y) const override;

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

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  /// The configured hooks, and whether a handler of the user's takes the place of the
  /// built-in test or binning (asked of the registries once per growth with the hooks).
  ReplacedSearchHooks probe_search_hooks() const override;

 private:
  /// Whether the registries hold a handler of the user's for arrays in place of the
  /// native path's test (`ks_2samp`) or binning (histogram), as they are now.
  bool handler_replaced_now() const;
  nb::object measured(nb::handle first, nb::handle second, std::int64_t base_rows, std::int64_t comparison_rows);
  void prepare_native();
  void prepare_ranked();
  void prepare_categories(measures::ShareKernel kernel);
  // Each row's category id of the score feature in both frames (-1 missing; the
  // comparison's values translated to the base's ids), and the number of ids.
  std::size_t score_category_ids(std::vector<std::int32_t>& x_ids, std::vector<std::int32_t>& y_ids);
  // The category sweep and what it was made for.
  std::unique_ptr<CategoryDriftSweeper> categories_;
  std::string categorized_feature_;
  nb::object categorized_measure_;
  // The score feature's columns in both frames, when both are numeric.
  std::optional<std::pair<const TreeColumn*, const TreeColumn*>> numeric_score_columns();
  // The positions of the score feature in both frames, when both hold it.
  std::optional<std::pair<std::size_t, std::size_t>> score_column_indices() const;
  // The bucket sweep over given breakpoints.
  std::unique_ptr<BucketDriftSweeper> buckets_;
  // The KS sweep: the score column's values per row, and what they were taken for.
  bool ranked_ = false;
  mutable KsScoring ks_;
  std::string ranked_feature_;
  nb::object ranked_measure_;
  // What the bins were made from: the native path holds while the tree still has them.
  nb::object binned_measure_;
  nb::object binned_edges_;
};

}  // namespace pellar::core::algorithms::py
