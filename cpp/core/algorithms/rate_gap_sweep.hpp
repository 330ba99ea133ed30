#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/algorithms/counted_sweep.hpp"

namespace pellar::core::algorithms {

// The rate-gap scorer, a small concrete tree's score kept for checking the native sweep
// against the generic search. Over one frame a split scores the gap between the shares of
// set target rows (non-zero, not missing) on its two sides, counted as the candidates grow;
// a row missing the split value is on neither side. With disjoint masks a split scores the
// gap between its left side's share of the x rows it divides and of the y rows.

/// Rows of a side and how many of them hold a set target.
using SetCounts = MarkedCounts;

/// The gap between the shares of set rows on the two sides, or nothing when a side is empty.
std::optional<double> rate_gap(const SetCounts& left, const SetCounts& right);

/// The gap between the x share and the y share of a side, or nothing without rows.
std::optional<double> share_gap(std::int64_t x_part, std::int64_t x_rows, std::int64_t y_part, std::int64_t y_rows);

struct SetCounter {
  using Counts = SetCounts;

  /// The target, one value per row of the frame.
  std::span<const double> target;

  bool is_set(std::int64_t row) const {
    const double value = target[static_cast<std::size_t>(row)];
    return !std::isnan(value) && value != 0.0;
  }
  void add(SetCounts& counts, std::int64_t row) const {
    ++counts.rows;
    counts.marked += is_set(row) ? 1 : 0;
  }
  SplitSides sides(const SetCounts& left, const SetCounts& right) const {
    SplitSides out;
    out.left_rows = left.rows;
    out.right_rows = right.rows;
    out.split = rate_gap(left, right);
    return out;
  }
};

class RateGapSweeper : public SplitSweeper {
 public:
  explicit RateGapSweeper(std::span<const double> target) : counter_{target} {}

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  const SetCounter& counter() const { return counter_; }
  /// The counts of the frame rows `rows`.
  SetCounts count(std::span<const std::int64_t> rows) const { return count_rows(counter_, rows); }

 private:
  SetCounter counter_;
};

}  // namespace pellar::core::algorithms
