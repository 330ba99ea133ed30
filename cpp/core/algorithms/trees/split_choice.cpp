/*
 * Compares a candidate with the incumbent and keeps the winner's score, sizes and position
 * together, so that a later tie is judged against the sizes of the split that holds the score.
 */
#include "core/algorithms/trees/split_choice.hpp"

#include <cmath>

#include "core/algorithms/trees/stop_rules.hpp"

namespace pellar::core::algorithms::trees {

bool better_split(const SplitOrder& order, double score, double incumbent, const std::optional<SplitSizes>& sizes,
                  const std::optional<SplitSizes>& incumbent_sizes) {
  if (std::isnan(score)) return false;
  // Comparisons with NaN are false, so without this test a missing incumbent could never be
  // replaced.
  if (std::isnan(incumbent)) return true;
  if (order.even_ties && score == incumbent) {
    if (!sizes || !incumbent_sizes) return false;
    return more_even_split(sizes->left, sizes->right, incumbent_sizes->left, incumbent_sizes->right);
  }
  return order.maximize ? score > incumbent : score < incumbent;
}

bool SplitChoice::offer(std::size_t column, std::size_t candidate, double score,
                        const std::optional<SplitSizes>& sizes) {
  // Counted before the comparison, so losing and NaN candidates are included.
  ++compared_;
  if (!better_split(order_, score, score_, sizes, sizes_)) return false;
  score_ = score;
  sizes_ = sizes;
  column_ = column;
  candidate_ = candidate;
  return true;
}

}  // namespace pellar::core::algorithms::trees
