/*
 * Checks how drift is computed from bucketed scores, from the bucket of one value up to the two
 * sides of a split. Bucketing must agree with the histogram's counts, drift of counts must equal
 * the measure applied to shares, and a side without present values gives no result. The last test
 * runs the sweeper with given edges and with edges of its own, and expects missing scores to leave
 * the drift at zero.
 */
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/drift_bins_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/calculation_handlers/histogram.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::algorithms {
namespace {

TEST(DriftBins, BucketsFollowTheHistogramCounts) {
  const std::vector<double> edges = {0.0, 1.0, 1.0, 2.0, 4.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {-0.5, 0.0, 0.5, 1.0, 1.5, 2.0, 3.9, 4.0, 4.5, nan};
  // Five edges bound four buckets. The values above fall into them as 2, 0, 2 and 3: the repeated
  // edge leaves the second bucket empty, and -0.5, 4.5 and NaN go uncounted.
  std::vector<std::int64_t> counted(edges.size() - 1, 0);
  for (double value : values) {
    const std::int32_t bucket = bucket_of(value, edges);
    if (bucket >= 0) ++counted[static_cast<std::size_t>(bucket)];
  }
  EXPECT_EQ(counted, calculation_handlers::bucket_counts(values, edges));
  EXPECT_EQ(bucket_of(4.0, edges), 3);  // the last bucket is closed
  EXPECT_EQ(bucket_of(1.0, edges), 2);  // an edge that repeats: the last bucket starting there
  EXPECT_EQ(bucket_of(nan, edges), -1);
  EXPECT_EQ(bucket_of(-0.5, edges), -1);
  EXPECT_EQ(bucket_of(4.5, edges), -1);
}

TEST(DriftBins, DriftOfCountsIsTheMeasureOfTheirShares) {
  // Rows without a bucket count in each side's number of values only.
  const std::vector<std::int64_t> expected = {3, 0, 5};
  const std::vector<std::int64_t> actual = {1, 4, 2};
  // The denominator is 9 although the buckets hold 3 + 0 + 5 = 8, so the shares add up to 8/9.
  // Dividing by the bucketed sum would give other shares and fail the test.
  const std::vector<double> expected_shares = {3.0 / 9.0, 0.0, 5.0 / 9.0};
  const std::vector<double> actual_shares = {1.0 / 7.0, 4.0 / 7.0, 2.0 / 7.0};
  EXPECT_EQ(binned_drift(expected, 9, actual, 7, &measures::psi), measures::psi(expected_shares, actual_shares));
  EXPECT_EQ(*binned_drift(expected, 9, actual, 7, &measures::jensen_shannon_kernel),
            measures::jensen_shannon_distance(expected_shares, actual_shares));
}

TEST(DriftBins, NoPresentValueOnASideIsNoDrift) {
  const std::vector<std::int64_t> counts = {0, 0};
  // A zero total would mean dividing by zero, so the result is empty, whether one side or both
  // lack values.
  EXPECT_FALSE(binned_drift(counts, 0, counts, 0, &measures::psi));
  const std::vector<std::int64_t> some = {1, 1};
  EXPECT_FALSE(binned_drift(some, 2, counts, 0, &measures::jensen_shannon_kernel));
}

TEST(DriftBins, SweepLeavesMissingScoresOutOfTheShares) {
  // Score 0 or 1 in both frames, a third of each frame's scores missing: every side holds
  // the same shares of its present scores, so no split shows drift, whatever its missing count.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> base = {0.0, 1.0, nan, 0.0, 1.0, nan};
  const std::vector<double> comparison = {nan, nan, 0.0, 1.0, nan, 0.0, 1.0, nan, nan};
  for (bool fixed : {true, false}) {
    DriftBinning binning;
    binning.base_scores = base;
    binning.comparison_scores = comparison;
    binning.bins = 2;
    if (fixed) {
      binning.fixed_edges = true;
      binning.edges = {0.0, 0.5, 1.0};
      // One bucket for each score, in row order, with -1 for a missing score, so that a row number
      // finds its bucket.
      for (double v : base) binning.base_buckets.push_back(bucket_of(v, binning.edges));
      for (double v : comparison) binning.comparison_buckets.push_back(bucket_of(v, binning.edges));
    }
    const DriftBinsSweeper sweeper(binning, 1, true);
    const std::vector<std::int64_t> all_base = {0, 1, 2, 3, 4, 5};
    const std::vector<std::int64_t> all_comparison = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const SideBins side = sweeper.count_side(all_base, all_comparison);
    // Each frame keeps four present scores, two 0s and two 1s, so the shares are 2/4 and 2/4 in
    // both, though 2 of 6 and 5 of 9 are missing.
    EXPECT_EQ(side.base_missing, 2);
    EXPECT_EQ(side.comparison_missing, 5);
    // The same side stands in for left and right, which is enough here because the drift of
    // interest lies between the two frames within one side.
    const SplitSides sides = sweeper.sides(side, side);
    ASSERT_TRUE(sides.left);
    EXPECT_NEAR(*sides.left, 0.0, 1e-12) << (fixed ? "given edges" : "own edges");
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
