#pragma once

#include <cstdint>

#include "core/measures/threshold_rule.hpp"

namespace pellar::core::algorithms::trees {

// The stop rule and the segment test of the configured segment trees (over frames and over
// datasets alike): a node is split no further once it is too small, deep enough, scored
// past any use, or already beyond the threshold; a node is a segment when its score is
// beyond the threshold on enough rows.

struct StopRule {
  /// Below this many rows a node is not split (0: no limit).
  std::int64_t min_samples = 0;
  /// At this depth a node is not split (0 or less: no limit).
  std::int64_t max_depth = 0;
  double threshold = 0.5;
  /// Whether larger scores are worse (beyond the threshold when above it).
  bool maximize = true;
  /// Whether nodes beyond the threshold are still split, to find the smallest segments.
  bool find_most_granular = false;
};

/// Whether `score` is beyond the threshold in the rule's direction (the threshold rule's
/// `beyond`, on the upper side when larger scores are worse, else the lower one).
bool beyond_threshold(const StopRule& rule, double score);

/// Whether a node scored `score` (present), of `samples` rows at `depth`, is split no
/// further whatever side of the threshold its score lies on: too small, deep enough, or
/// scored past any use (+infinity or NaN).
bool stops_regardless_of_threshold(const StopRule& rule, double score, std::int64_t samples, std::int64_t depth);

/// Whether a node scored `score` (present), of `samples` rows at `depth`, is split no
/// further.
bool stops_split(const StopRule& rule, double score, std::int64_t samples, std::int64_t depth);

/// The stop rule of the recursive trees (the issue trees and the EDA tree), which have no
/// threshold of their own here: a node of `samples` rows at `depth` scored `score` is split
/// no further when it is under `min_samples` rows or at `max_depth` (each when positive),
/// or scored +infinity.
bool recursive_stops(std::int64_t min_samples, std::int64_t max_depth, std::int64_t samples, std::int64_t depth,
                     double score);

/// Whether a node scored `score` (present) of `samples` rows is a segment.
bool is_segment(const StopRule& rule, double score, std::int64_t samples);

/// The side of their threshold that the issue trees test a node's score on: larger scores
/// are worse. The EDA tree tests its significances on the lower side.
inline constexpr measures::TestedSide kIssueScoreSide = measures::TestedSide::kUpper;
inline constexpr measures::TestedSide kSignificanceSide = measures::TestedSide::kLower;

/// The segment test of the recursive trees: a node of `samples` rows whose `score` lies
/// beyond `threshold` on `side` is a segment when it holds at least `min_samples` rows.
bool recursive_segment(double score, double threshold, measures::TestedSide side, std::int64_t samples,
                       std::int64_t min_samples);

/// Whether a split of sides `left` and `right` rows is more even than one of `other_left`
/// and `other_right` rows (what breaks a tie between two equal scores).
bool more_even_split(std::int64_t left, std::int64_t right, std::int64_t other_left, std::int64_t other_right);

/// The sides of a split that a dataset tree scores: both when both or neither hold
/// `min_samples` rows, else the one that does.
struct ScoredSides {
  bool left = true;
  bool right = true;
};
ScoredSides sides_to_score(std::int64_t left_rows, std::int64_t right_rows, std::int64_t min_samples);

}  // namespace pellar::core::algorithms::trees
