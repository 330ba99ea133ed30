/*
 * Holds the tests that end a tree's growth and pick its segments, as pure functions of a node's
 * score, row count and depth. Size and depth limits apply only when positive, and the direction of
 * a threshold comparison is left to `measures::beyond`.
 */
#include "core/algorithms/trees/stop_rules.hpp"

#include <cmath>
#include <cstdlib>

namespace pellar::core::algorithms::trees {

bool beyond_threshold(const StopRule& rule, double score) {
  return measures::beyond(score, rule.threshold, measures::worse_side(rule.maximize));
}

bool stops_regardless_of_threshold(const StopRule& rule, double score, std::int64_t samples, std::int64_t depth) {
  if (rule.min_samples > 0 && samples < rule.min_samples) return true;
  if (rule.max_depth > 0 && depth >= rule.max_depth) return true;
  if (std::isinf(score) && score > 0) return true;
  return std::isnan(score);
}

bool stops_split(const StopRule& rule, double score, std::int64_t samples, std::int64_t depth) {
  if (stops_regardless_of_threshold(rule, score, samples, depth)) return true;
  // A node past the threshold is already a segment candidate, so it is cut further only when the
  // smallest segments are wanted.
  return !rule.find_most_granular && beyond_threshold(rule, score);
}

bool recursive_stops(std::int64_t min_samples, std::int64_t max_depth, std::int64_t samples, std::int64_t depth,
                     double score) {
  if (min_samples > 0 && samples < min_samples) return true;
  if (max_depth > 0 && depth >= max_depth) return true;
  // Unlike in `stops_regardless_of_threshold`, a NaN score does not stop the split here.
  return std::isinf(score) && score > 0;
}

bool is_segment(const StopRule& rule, double score, std::int64_t samples) {
  return beyond_threshold(rule, score) && samples >= rule.min_samples;
}

bool recursive_segment(double score, double threshold, measures::TestedSide side, std::int64_t samples,
                       std::int64_t min_samples) {
  return measures::beyond(score, threshold, side) && samples >= min_samples;
}

bool more_even_split(std::int64_t left, std::int64_t right, std::int64_t other_left, std::int64_t other_right) {
  // Sides of 60 and 40 rows beat 70 and 30, as 20 < 40; equal gaps answer false, which leaves the
  // incumbent in place.
  return std::llabs(left - right) < std::llabs(other_left - other_right);
}

ScoredSides sides_to_score(std::int64_t left_rows, std::int64_t right_rows, std::int64_t min_samples) {
  const bool left_ok = left_rows >= min_samples;
  const bool right_ok = right_rows >= min_samples;
  // With a minimum of 10, sides of 12 and 4 rows score only the left, while 3 and 4 score both, so
  // at least one side is always scored.
  return {left_ok || !right_ok, right_ok || !left_ok};
}

}  // namespace pellar::core::algorithms::trees
