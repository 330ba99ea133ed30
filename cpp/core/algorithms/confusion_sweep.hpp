#pragma once

#include <cstdint>
#include <span>

#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/counted_sweep.hpp"

namespace pellar::core::algorithms {

// The metric trees' built-in rates (accuracy, true positive and negative rates, selection
// rate, and their privileged-minus-unprivileged differences) as a counted sweep: each side
// is scored from the confusion counts of its rows' flags. Sides under two rows score
// nothing; a side alone scores when only it reaches the minimum size, else the better of
// the two. Continuous splits of these trees select "> v": rows with a missing split value
// are on neither side.
struct ConfusionCounter {
  using Counts = GroupedConfusion;

  /// One set of `row_flag` flags per row of the frame.
  std::span<const std::uint8_t> flags;
  CountedRate rate = CountedRate::kAccuracy;
  /// The privileged group's rate minus the unprivileged group's, instead of the rate.
  bool difference = false;
  std::int64_t min_samples = 0;
  bool maximize = true;

  void add(GroupedConfusion& counts, std::int64_t row) const { counts.add(flags[static_cast<std::size_t>(row)]); }
  /// The side score of a set of rows from its counts.
  double score(const GroupedConfusion& counts) const { return grouped_rate(rate, difference, counts); }
  SplitSides sides(const GroupedConfusion& left, const GroupedConfusion& right) const;
};

}  // namespace pellar::core::algorithms
