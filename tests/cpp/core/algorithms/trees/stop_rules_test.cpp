/*
 * Checks the rules that end a tree's growth and that turn a node into a segment. stops_split and
 * recursive_stops look at size, depth and score before a node is split, is_segment judges a
 * finished node, and the last two helpers compare split sides and choose which to score. The two
 * stopping rules differ on NaN and on the threshold, so they cannot stand in for each other.
 */
#include "core/algorithms/trees/stop_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pellar::core::algorithms::trees {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StopRules, StopsSplitOnSizeDepthUnusableScoresAndTheThreshold) {
  const StopRule rule{10, 3, 0.5, true, false};
  StopRule granular = rule;
  granular.find_most_granular = true;
  StopRule minimize = rule;
  minimize.maximize = false;
  // A zero in the size or depth limit switches that limit off, so depth 50 with no samples still
  // goes on.
  StopRule unlimited{0, 0, 0.5, true, false};
  struct Case {
    const StopRule* rule;
    double score;
    std::int64_t samples;
    std::int64_t depth;
    bool stops;
  };
  // Ten samples are enough and nine are not; depth 2 may split and depth 3 may not. The threshold
  // stops growth only when passed strictly (0.6, not 0.5), and searching for the most granular
  // segments ignores it. While maximizing, minus infinity does not stop a node, but plus infinity
  // and NaN do.
  const Case cases[] = {
      {&rule, 0.2, 10, 2, false},    {&rule, 0.2, 9, 2, true},       {&rule, 0.2, 10, 3, true},
      {&rule, kInf, 10, 0, true},    {&rule, -kInf, 10, 0, false},   {&rule, kNaN, 10, 0, true},
      {&rule, 0.6, 10, 0, true},     {&rule, 0.5, 10, 0, false},     {&granular, 0.6, 10, 0, false},
      {&minimize, 0.2, 10, 0, true}, {&minimize, 0.6, 10, 0, false}, {&unlimited, 0.1, 0, 50, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stops_split(*c.rule, c.score, c.samples, c.depth), c.stops)
        << c.score << " " << c.samples << " " << c.depth;
  }
}

TEST(StopRules, RecursiveTreesStopOnSizeDepthAndAnInfiniteScore) {
  struct Case {
    std::int64_t min_samples;
    std::int64_t max_depth;
    std::int64_t samples;
    std::int64_t depth;
    double score;
    bool stops;
  };
  // No threshold applies here, and NaN lets growth go on. A depth limit of zero or less means no
  // limit; the last case stops because depth 1 reaches the limit of 1.
  const Case cases[] = {
      {10, 3, 10, 2, 0.2, false}, {10, 3, 9, 2, 0.2, true},     {10, 3, 10, 3, 0.2, true},
      {10, 3, 10, 0, kInf, true}, {10, 3, 10, 0, -kInf, false}, {10, 3, 10, 0, kNaN, false},
      {0, 0, 0, 50, 0.9, false},  {0, -1, 1, 99, 2.0, false},   {-1, 1, 0, 1, 0.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recursive_stops(c.min_samples, c.max_depth, c.samples, c.depth, c.score), c.stops)
        << c.min_samples << " " << c.max_depth << " " << c.samples << " " << c.depth << " " << c.score;
  }
}

TEST(StopRules, SegmentsAreBeyondTheThresholdOnEnoughRows) {
  const StopRule rule{10, 0, 0.5, true, false};
  StopRule minimize = rule;
  minimize.maximize = false;
  EXPECT_TRUE(is_segment(rule, 0.7, 10));
  EXPECT_FALSE(is_segment(rule, 0.7, 9));
  EXPECT_FALSE(is_segment(rule, 0.5, 100));
  // Comparisons with NaN are false, so the test must be written as "beyond the threshold";
  // negating "within the threshold" would accept a missing score.
  EXPECT_FALSE(is_segment(rule, kNaN, 100));
  EXPECT_TRUE(is_segment(minimize, 0.1, 10));
  EXPECT_FALSE(is_segment(minimize, 0.7, 10));
  EXPECT_FALSE(is_segment(minimize, kNaN, 10));
}

TEST(StopRules, MoreEvenSplitComparesTheGapsOfTheSides) {
  // The gaps are 1 and 7. Equal gaps give false, so an earlier split keeps its place.
  EXPECT_TRUE(more_even_split(5, 6, 2, 9));
  EXPECT_FALSE(more_even_split(2, 9, 5, 6));
  EXPECT_FALSE(more_even_split(6, 5, 5, 6));
  EXPECT_TRUE(more_even_split(9, 2, 0, 12));
}

TEST(StopRules, SidesToScoreAreBothUnlessOnlyOneIsLargeEnough) {
  struct Case {
    std::int64_t left;
    std::int64_t right;
    bool score_left;
    bool score_right;
  };
  // Five rows are enough. When neither side reaches that, as with 3 and 4, both are scored rather
  // than none.
  const Case cases[] = {
      {10, 10, true, true}, {3, 4, true, true}, {10, 4, true, false}, {4, 10, false, true}, {5, 5, true, true},
  };
  for (const Case& c : cases) {
    const ScoredSides scored = sides_to_score(c.left, c.right, 5);
    EXPECT_EQ(scored.left, c.score_left) << c.left << " " << c.right;
    EXPECT_EQ(scored.right, c.score_right) << c.left << " " << c.right;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
