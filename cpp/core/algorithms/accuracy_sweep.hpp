#pragma once

#include <cstdint>
#include <span>

#include "core/algorithms/counted_sweep.hpp"

namespace pellar::core::algorithms {

// The built-in accuracy of the metric trees as a sweep: a side's score is its share of
// rows whose prediction is right, counted as the candidates grow. A side is scored when it
// reaches the minimum size, or when neither side does; sides under two rows score nothing.

/// Rows of one side and how many of them hold a right prediction.
using HitCounts = MarkedCounts;

/// The counter of the accuracy sweep. Continuous splits of the dataset trees select "> v",
/// so rows with a missing split value are on neither side.
struct HitCounter {
  using Counts = HitCounts;

  /// One flag per row of the frame: 1 where the prediction is right.
  std::span<const std::uint8_t> hits;
  std::int64_t min_samples = 0;
  bool maximize = true;

  void add(HitCounts& counts, std::int64_t row) const {
    ++counts.rows;
    counts.marked += hits[static_cast<std::size_t>(row)];
  }
  SplitSides sides(const HitCounts& left, const HitCounts& right) const;
};

class AccuracySweeper : public CountedSweeper<HitCounter> {
 public:
  /// `hits` holds one flag per row of the frame: 1 where the prediction is right.
  AccuracySweeper(std::span<const std::uint8_t> hits, std::int64_t min_samples, bool maximize)
      : CountedSweeper<HitCounter>(HitCounter{hits, min_samples, maximize}) {}

  /// The counts of the rows whose flag in `mask` (one per row of the frame) is set.
  HitCounts count_flags(std::span<const std::uint8_t> mask) const;
};

}  // namespace pellar::core::algorithms
