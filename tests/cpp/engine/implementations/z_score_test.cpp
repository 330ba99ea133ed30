/*
 * Checks which row positions z_score_outliers returns for columns whose mean and deviation are
 * handed in, not computed from the values. Most tests use mean 0 and deviation 1, or a deviation
 * of 0 or NaN, so that scores can be read off the values. The last test moves to interleaved
 * columns and to the overload that takes many columns at once.
 */
#include "engine/implementations/pellar_tests/native/z_score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pellar::engine::implementations::pellar_tests::native {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result points into `values` and owns nothing, so the vector must outlive it. The length is
// in rows: 8 values at a stride of 2 make 4.
ZScoreColumn column_of(const std::vector<double>& values, double mean, double std, std::int64_t stride = 1) {
  return ZScoreColumn{values.data(), static_cast<std::int64_t>(values.size()) / stride, stride, mean, std};
}

TEST(ZScore, AValueAtTheThresholdIsNoOutlier) {
  // Scores count by size, whatever their sign: -7.0 is over the limit, while 2.5 only equals it.
  const std::vector<double> values = {-2.5, 2.5, 2.5000001, -7.0, 0.0};
  EXPECT_EQ(z_score_outliers(column_of(values, 0.0, 1.0), 2.5), (std::vector<std::int64_t>{2, 3}));
}

TEST(ZScore, FromThreeTheLimitIsWhatChanceLeavesToAColumnOfItsSize) {
  // Five present values of a clean sample reach 3.09 by chance at 1%: 3.05 is no outlier.
  const std::vector<double> values = {3.05, 3.2, kNaN, -3.0, 0.0, 1.0};
  EXPECT_EQ(z_score_outliers(column_of(values, 0.0, 1.0), 3.0), (std::vector<std::int64_t>{1}));
  // Below three the threshold is used as given, so 3.05 and -3.0 count too. The missing value
  // keeps its position, which leaves -3.0 at 3.
  EXPECT_EQ(z_score_outliers(column_of(values, 0.0, 1.0), 2.9), (std::vector<std::int64_t>{0, 1, 3}));
}

TEST(ZScore, MissingAndUndefinedScoresNeverCount) {
  const std::vector<double> values = {kNaN, 2.0, 2.0};
  EXPECT_TRUE(z_score_outliers(column_of(values, 2.0, 0.0), 3.0).empty());  // 0 / 0
  EXPECT_TRUE(z_score_outliers(column_of(values, 2.0, kNaN), 3.0).empty());
  // A value off a zero deviation has an infinite score, as pandas' arithmetic gives it.
  const std::vector<double> off = {2.0, 2.5};
  EXPECT_EQ(z_score_outliers(column_of(off, 2.0, 0.0), 3.0), (std::vector<std::int64_t>{1}));
}

TEST(ZScore, ReadsStridedColumnsAndRunsColumnsInParallel) {
  // Two interleaved columns: x = 0, 0, 0, 10 and y = 1, 1, -9, 1.
  const std::vector<double> block = {0, 1, 0, 1, 0, -9, 10, 1};
  // The stride counts doubles, so y starts one element in and steps by two. The scores over 1 are
  // (10 - 2.5) / 5 = 1.5 in x and (-9 + 1.5) / 5 = -1.5 in y.
  std::vector<ZScoreColumn> columns = {
      ZScoreColumn{block.data(), 4, 2, 2.5, 5.0},
      ZScoreColumn{block.data() + 1, 4, 2, -1.5, 5.0},
  };
  const auto found = z_score_outliers(std::span<const ZScoreColumn>(columns), 1.0);
  EXPECT_EQ(found[0], (std::vector<std::int64_t>{3}));
  EXPECT_EQ(found[1], (std::vector<std::int64_t>{2}));
  // All 64 entries view the same cells, so the answers must agree however the work is shared out.
  std::vector<ZScoreColumn> many(64, columns[0]);
  for (const auto& positions : z_score_outliers(std::span<const ZScoreColumn>(many), 1.0)) {
    EXPECT_EQ(positions, (std::vector<std::int64_t>{3}));
  }
}

}  // namespace
}  // namespace pellar::engine::implementations::pellar_tests::native
