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
// is on neither side); a categorical candidate has its category's rows on the left and every
// other row of the node, missing values included, on the right. A candidate with fewer than
// 2 rows on a side scores 0.0; otherwise the running score starts at 0.0 and takes the
// left distance, then the right one, unless it is already greater (so a NaN on the left
// gives way to the right distance, and a NaN on the right is the score).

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

/// The split score of a candidate from its side sizes and (when both hold 2 rows or more)
/// its side distances, left first.
double eda_split_score(std::int64_t left_rows, std::int64_t right_rows, double left, double right);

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
  explicit EdaSweeper(EdaTarget target) : target_(target) {}
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

 private:
  EdaTarget target_;
};

}  // namespace pellar::core::algorithms
