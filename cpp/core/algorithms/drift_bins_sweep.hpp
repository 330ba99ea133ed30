#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "core/algorithms/split_sweep.hpp"
#include "core/measures/measure_registry.hpp"

namespace pellar::core::algorithms {

// The population stability index (or Jensen-Shannon distance) of the drift trees over
// datasets as a sweep: x is the base frame, y the comparison frame, and a side's score is
// the drift of the score feature between its base rows and its comparison rows, from
// bucket counts that move as the candidates grow. A side is scored when it reaches the
// minimum size (in base rows), or when neither side does; sides under two base rows score
// nothing, and a side without rows in one frame has no drift.

/// How the score feature's values fall into buckets.
struct DriftBinning {
  /// The measure's share kernel (its row's).
  measures::ShareKernel kernel = &measures::psi;
  /// Breakpoints given: their edges and each row's bucket in both frames (-1 outside).
  bool fixed_edges = false;
  std::vector<double> edges;
  std::vector<std::int32_t> base_buckets;
  std::vector<std::int32_t> comparison_buckets;
  /// Otherwise each side is binned by itself over the range of its values: `bins`
  /// equal-width buckets, or 0 for the default count of its values.
  int bins = 0;
  /// The score feature, one value per row of each frame (NaN missing).
  std::span<const double> base_scores;
  std::span<const double> comparison_scores;
};

/// One side of a candidate in both frames: its rows, how many of them miss the score
/// feature (left out of the shares), and their bucket counts.
struct SideBins {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  std::int64_t base_missing = 0;
  std::int64_t comparison_missing = 0;
  std::vector<std::int64_t> base;
  std::vector<std::int64_t> comparison;
  /// Breakpoints given: the rows whose score is -inf and +inf, in no bucket of their own, and
  /// the least and greatest finite score of both frames' rows (+inf, -inf for none), which
  /// tell whether the edges reach every finite value and so take the infinities in their
  /// outer buckets (`calculation_handlers::outer_infinities`).
  std::int64_t base_below = 0;
  std::int64_t base_above = 0;
  std::int64_t comparison_below = 0;
  std::int64_t comparison_above = 0;
  double finite_lo = std::numeric_limits<double>::infinity();
  double finite_hi = -std::numeric_limits<double>::infinity();
};

class DriftBinsSweeper : public SplitSweeper {
 public:
  DriftBinsSweeper(const DriftBinning& binning, std::int64_t min_samples, bool maximize)
      : binning_(binning), min_samples_(min_samples), maximize_(maximize) {}

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// The bucket counts of the base rows `base` and the comparison rows `comparison`.
  SideBins count_side(std::span<const std::int64_t> base, std::span<const std::int64_t> comparison) const;
  /// The same, for the rows whose flag is set in `base` and in `comparison` (one per row).
  SideBins count_flags(std::span<const std::uint8_t> base, std::span<const std::uint8_t> comparison) const;
  /// A candidate from its two sides.
  SplitSides sides(const SideBins& left, const SideBins& right) const;

  const DriftBinning& binning() const { return binning_; }
  bool maximize() const { return maximize_; }

 private:
  std::optional<double> drift(const SideBins& side) const;
  template <class BaseRows, class ComparisonRows>
  SideBins count_rows(BaseRows base, ComparisonRows comparison) const;

  const DriftBinning& binning_;
  std::int64_t min_samples_;
  bool maximize_;
};

}  // namespace pellar::core::algorithms
