#pragma once

#include <cstdint>
#include <optional>

namespace pellar::core::algorithms {

/// The split score from the scores of its two sides and the base rows on each side: a side
/// alone when only it reaches `min_samples`, else the better of the two (left on ties and
/// NaN), a side without a score giving way to the other.
inline std::optional<double> combine_sides(std::optional<double> left, std::optional<double> right,
                                           std::int64_t num_lhs, std::int64_t num_rhs, std::int64_t min_samples,
                                           bool maximize) {
  const bool left_big = num_lhs >= min_samples;
  const bool right_big = num_rhs >= min_samples;
  if (left_big != right_big) return left_big ? left : right;
  if (!left) return right;
  if (!right) return left;
  if (maximize) return *right > *left ? right : left;
  return *right < *left ? right : left;
}

}  // namespace pellar::core::algorithms
