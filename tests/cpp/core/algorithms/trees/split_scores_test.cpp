/*
 * Checks the scores given to the sides of a split, where a side is a list of row numbers into one
 * shared array of flag bytes. side_skews and side_skew_scores return one number per side, NaN
 * where a side cannot be scored, and best_side_score reduces such a list to a single value. That
 * reduction has to skip NaN wherever it stands and falls back to zero.
 */
#include "core/algorithms/trees/split_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/algorithms/issue_scores.hpp"

#include "tree_column_fixtures.hpp"

namespace pellar::core::algorithms::trees {
namespace {

using fixtures::kNaN;

TEST(SplitScores, BestSideScoreIsTheLargestNumberAndNeverBelowZero) {
  struct Case {
    std::vector<double> scores;
    double expected;
  };
  const Case cases[] = {
      {{0.2, 0.7, 0.4}, 0.7}, {{kNaN, 0.3}, 0.3}, {{kNaN, kNaN}, 0.0},
      {{-0.5, -0.1}, 0.0},    {{}, 0.0},          {{0.0, kNaN, 1.5}, 1.5},
  };
  for (const Case& c : cases) EXPECT_EQ(best_side_score(c.scores), c.expected);
}

TEST(SplitScores, SideSkewsAreEachSidesSkew) {
  using issue_flag::kPositive;
  using issue_flag::kPrivileged;
  using issue_flag::kUnprivileged;
  const std::vector<std::uint8_t> flags = {
      kPrivileged | kPositive, kPrivileged, kUnprivileged | kPositive, kUnprivileged, kUnprivileged | kPositive,
      kPrivileged | kPositive,
  };
  // A side's skew: the gap between its unprivileged and privileged positive rates, NaN
  // without rows of both groups.
  const std::vector<std::vector<std::int64_t>> sides = {{0, 1, 2}, {1, 3, 4, 5}, {}, {0, 5}, {1, 2}};
  // Side 0 has one unprivileged row, which is positive, and two privileged rows with one positive:
  // 1 - 0.5 = 0.5. Side 3 has privileged rows only, hence NaN.
  const std::vector<double> skews = side_skews(flags, sides);
  ASSERT_EQ(skews.size(), sides.size());
  EXPECT_DOUBLE_EQ(skews[0], 0.5);
  EXPECT_DOUBLE_EQ(skews[1], 0.0);
  EXPECT_TRUE(std::isnan(skews[2]));
  EXPECT_TRUE(std::isnan(skews[3]));
  EXPECT_DOUBLE_EQ(skews[4], 1.0);
  // The split search's side scores: each side's skew_z, NaN below the segment size (3 rows).
  const std::vector<double> scores = side_skew_scores(flags, sides, 3);
  ASSERT_EQ(scores.size(), sides.size());
  EXPECT_DOUBLE_EQ(scores[0], skew_z(1, 1, 2, 1));
  EXPECT_DOUBLE_EQ(scores[1], skew_z(2, 1, 2, 1));
  // Side 4 has a skew of 1.0 above but holds just two rows, so the size limit leaves it unscored.
  for (std::size_t k = 2; k < sides.size(); ++k) EXPECT_TRUE(std::isnan(scores[k])) << "side " << k;
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
