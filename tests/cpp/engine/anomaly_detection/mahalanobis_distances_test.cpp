/*
 * Checks the Mahalanobis distances through an identity that needs no stored results, and the
 * outcome codes given when the covariance has no inverse.
 */
#include "engine/anomaly_detection/detectors/mahalanobis_distances.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {
namespace {

TEST(MahalanobisDistances, SquaredDistancesAddUpToRowsMinusOneTimesColumns) {
  // Column-major: x then y.
  const std::vector<double> values{1, 2, 3, 4, 10, 2, 1, 4, 3, 7};
  const CovarianceInverse inverse = inverse_covariance(values, 5, 2);
  ASSERT_EQ(inverse.outcome, InverseOutcome::kInverted);
  const std::vector<double> means = column_means(values, 5, 2);
  const std::vector<double> distances = mahalanobis_distances(values, 5, 2, means, inverse.inverse);
  double total = 0.0;
  for (double d : distances) total += d * d;
  // With a covariance divided by rows - 1, the squared distances add up to (rows - 1) * columns,
  // here 4 * 2 = 8, whatever the data.
  EXPECT_NEAR(total, 4.0 * 2.0, 1e-9);
}

TEST(MahalanobisDistances, ReportsWhyThereIsNoInverse) {
  EXPECT_EQ(inverse_covariance(std::vector<double>{1, 2, 3}, 3, 1).outcome, InverseOutcome::kTooFewColumns);
  EXPECT_EQ(inverse_covariance(std::vector<double>{1, 2}, 1, 2).outcome, InverseOutcome::kTooFewRows);
  // The second column is constant, so its row and column of the covariance are zero.
  EXPECT_EQ(inverse_covariance(std::vector<double>{1, 2, 3, 5, 5, 5}, 3, 2).outcome, InverseOutcome::kSingular);
  const CovarianceInverse missing = inverse_covariance(std::vector<double>{1, NAN, 3, 1, 2, 4}, 3, 2);
  // A NaN is not reported as a failure: the outcome still says inverted and the NaN appears in the
  // matrix, so the outcome alone does not prove usable numbers.
  EXPECT_EQ(missing.outcome, InverseOutcome::kInverted);
  EXPECT_TRUE(std::isnan(missing.inverse[0]));
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
