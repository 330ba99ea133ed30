#include "core/algorithms/drift_bins.hpp"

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
  const std::vector<double> expected_shares = {3.0 / 9.0, 0.0, 5.0 / 9.0};
  const std::vector<double> actual_shares = {1.0 / 7.0, 4.0 / 7.0, 2.0 / 7.0};
  EXPECT_EQ(binned_drift(expected, 9, actual, 7, false), measures::psi(expected_shares, actual_shares));
  EXPECT_EQ(*binned_drift(expected, 9, actual, 7, true),
            measures::jensen_shannon_distance(expected_shares, actual_shares));
}

}  // namespace
}  // namespace pellar::core::algorithms
