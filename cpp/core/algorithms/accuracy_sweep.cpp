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

SplitSides HitCounter::sides(const HitCounts& left, const HitCounts& right) const {
  SplitSides out;
  out.left_rows = left.rows;
  out.right_rows = right.rows;
  if (left.rows < 2 || right.rows < 2) return out;
  const bool left_ok = left.rows >= min_samples;
  const bool right_ok = right.rows >= min_samples;
  out.left_scored = left_ok || !right_ok;
  out.right_scored = right_ok || !left_ok;
  if (out.left_scored) out.left = static_cast<double>(left.marked) / static_cast<double>(left.rows);
  if (out.right_scored) out.right = static_cast<double>(right.marked) / static_cast<double>(right.rows);
  out.split = better_side_score(out, maximize);
  return out;
}

}  // namespace pellar::core::algorithms
