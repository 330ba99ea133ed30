/*
 * Scores the sides of candidate splits, one result per side in the order given, and reduces side
 * scores to one split score.
 */
#include "core/algorithms/trees/split_scores.hpp"

#include <algorithm>
#include <cmath>

#include "core/algorithms/issue_scores.hpp"

namespace pellar::core::algorithms::trees {

double best_side_score(std::span<const double> scores) {
  // Starting from 0 makes it the floor: {-2, NaN} and an empty list both give 0.
  double best = 0.0;
  for (double score : scores) {
    // `std::max` would return a NaN passed as its first argument, and that would wipe out the best
    // so far.
    if (!std::isnan(score)) best = std::max(score, best);
  }
  return best;
}

std::vector<double> side_skews(std::span<const std::uint8_t> flags, std::span<const std::vector<std::int64_t>> sides) {
  std::vector<double> skews;
  skews.reserve(sides.size());
  for (const std::vector<std::int64_t>& side : sides) skews.push_back(skew_of(flags, side));
  return skews;
}

std::vector<double> side_skew_scores(std::span<const std::uint8_t> flags,
                                     std::span<const std::vector<std::int64_t>> sides, std::int64_t min_samples) {
  IssueScoring rule;
  rule.kind = IssueKind::kSkew;
  rule.flags = flags;
  rule.min_samples = min_samples;
  std::vector<double> scores;
  scores.reserve(sides.size());
  for (const std::vector<std::int64_t>& side : sides) {
    // A side that does not count still gets an entry, so scores stay aligned with `sides`.
    scores.push_back(side_counts(rule, static_cast<std::int64_t>(side.size())) ? issue_side_score(rule, side)
                                                                               : std::nan(""));
  }
  return scores;
}

}  // namespace pellar::core::algorithms::trees
