#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The split sweeps of the EDA tree. Each side of a candidate is scored by its distance from
// the whole target (never from the node or from the other side): the two-sample KS
// statistic as scipy's ks_2samp reports it, or the Hellinger distance of the category
// frequencies. A side is kept as counts per target value, advanced along the node's rows
// sorted by the split column, so a candidate costs one walk over the node's distinct target
// values instead of a pass over its rows and a sort.
//
// Sides, as the tree's split scores form them: a continuous candidate v has the present
// rows with value <= v on the left and those with value > v on the right (a missing value
// is on neither side); a categorical candidate has its category's rows on the left and the
// rows of the node's other categories on the right (again, a missing value is on neither
// side). A candidate with fewer than
// 2 rows on a side scores 0.0 (its sides are not measured).
//
// A side's distance alone does not rank candidates: a side of a few rows lies far from the
// whole target by chance (a KS statistic near 1/sqrt(rows)), so the largest distance of a
// node is nearly always its smallest tail. A side counts in the split score only when it
// can be a segment of its own (at least `min_samples` rows, and 2), and then as its distance
// in units of the spread chance gives it: the distance times sqrt(n m / (n + m)) for a side
// of n rows against the whole of m, the scale of the two-sample KS test (a Hellinger
// distance spreads with the same square root of its rows). The running score starts at
// 0.0 and takes the left side's score, then the right one's, unless it is already greater
// (so a NaN on the left gives way to the right side, and a NaN on the right is the score).

/// The whole target, as the sweeps read it.
struct EdaTarget {
  enum class Distance { kKs, kHellinger };
  Distance distance = Distance::kKs;
  /// Rows of the whole target.
  std::int64_t rows = 0;
  /// KS: the dense rank of each row's value, how many values lie at or below each rank, and
  /// that count over `rows` (the whole's distribution function; may be left empty).
  std::span<const std::int64_t> rank;
  std::span<const std::int64_t> at_or_below;
  std::span<const double> whole_cdf;
  /// Hellinger: the category code of each row's value, and the whole target's counts per code.
  std::span<const std::int64_t> code;
  std::span<const std::int64_t> counts;
};

/// How the split score weighs one side's distance: by the square root of its effective
/// sample size against the whole target of `whole_rows` rows; 0.0 for a side of fewer than
/// `min_samples` rows (or 2), which counts for nothing.
double eda_side_weight(std::int64_t rows, std::int64_t whole_rows, std::int64_t min_samples);

/// The split score of a candidate from its side sizes and (when both hold 2 rows or more)
/// its side distances, left first, at a node of a tree whose segments hold at least
/// `min_samples` rows, over a whole target of `whole_rows` rows.
double eda_split_score(std::int64_t left_rows, std::int64_t right_rows, double left, double right,
                       std::int64_t min_samples, std::int64_t whole_rows);

/// Whether a candidate with these side sizes has its sides scored (both hold 2 rows or more).
inline bool eda_sides_scored(std::int64_t left_rows, std::int64_t right_rows) {
  return left_rows >= 2 && right_rows >= 2;
}

/// The whole target's distribution function as `EdaTarget::whole_cdf` holds it.
std::vector<double> eda_whole_cdf(std::span<const std::int64_t> at_or_below, std::int64_t rows);

/// The sweeper of the EDA tree over a node (its x rows; the y rows are the same). The KS
/// sweeps of one node share the node's distinct target ranks through the node's memo, when
/// the search gives one.
class EdaSweeper final : public SplitSweeper {
 public:
  /// `min_samples`: the tree's least segment size, for the split scores' side rule.
  EdaSweeper(EdaTarget target, std::int64_t min_samples) : target_(target), min_samples_(min_samples) {}
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

 private:
  EdaTarget target_;
  std::int64_t min_samples_ = 2;
};

}  // namespace pellar::core::algorithms
