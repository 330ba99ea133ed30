#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The built-in accuracy of the metric trees as a sweep: a side's score is its share of
// rows whose prediction is right, counted as the candidates grow. A side is scored when it
// reaches the minimum size, or when neither side does; sides under two rows score nothing.

/// Rows of one side and how many of them hold a right prediction.
struct HitCounts {
  std::int64_t rows = 0;
  std::int64_t hits = 0;
};

class AccuracySweeper : public SplitSweeper {
 public:
  /// `hits` holds one flag per row of the frame: 1 where the prediction is right.
  AccuracySweeper(std::span<const std::uint8_t> hits, std::int64_t min_samples, bool maximize)
      : hits_(hits), min_samples_(min_samples), maximize_(maximize) {}

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// 1 when the prediction of `row` is right.
  std::int64_t hit(std::int64_t row) const { return hits_[static_cast<std::size_t>(row)]; }
  /// The counts of the rows `rows`.
  HitCounts count(std::span<const std::int64_t> rows) const;
  /// The counts of the rows whose flag in `mask` (one per row of the frame) is set.
  HitCounts count_flags(std::span<const std::uint8_t> mask) const;
  /// A candidate from the counts of its two sides.
  SplitSides sides(HitCounts left, HitCounts right) const;

 private:
  std::span<const std::uint8_t> hits_;
  std::int64_t min_samples_;
  bool maximize_;
};

}  // namespace pellar::core::algorithms
