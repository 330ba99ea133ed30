/*
 * Scores the two sides of a split by their share of marked rows, and counts such rows under a
 * mask.
 */
#include "core/algorithms/accuracy_sweep.hpp"

namespace pellar::core::algorithms {

HitCounts AccuracySweeper::count_flags(std::span<const std::uint8_t> mask) const {
  const std::span<const std::uint8_t> hits = counter().hits;
  HitCounts counts;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    ++counts.rows;
    counts.marked += hits[i];
  }
  return counts;
}

// The shares must be set before better_side_score reads them. Only a scored side is divided: 3
// marked of 4 rows give 0.75.
SplitSides HitCounter::sides(const HitCounts& left, const HitCounts& right) const {
  SplitSides out = sides_to_score(left.rows, right.rows, min_samples);
  if (out.left_scored) out.left = static_cast<double>(left.marked) / static_cast<double>(left.rows);
  if (out.right_scored) out.right = static_cast<double>(right.marked) / static_cast<double>(right.rows);
  if (out.left_scored || out.right_scored) out.split = better_side_score(out, maximize);
  return out;
}

}  // namespace pellar::core::algorithms
