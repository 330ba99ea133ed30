/*
 * Checks the statistics used to compare a child sample with its parent: moments, the tests on
 * coefficients of variation and on correlations, and the matrix helpers. Expected values are small
 * enough to work out by hand, and undefined results are expected as NaN.
 */
#include "engine/rca/data_diff/differential_stats.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace pellar::engine::rca::data_diff {
namespace {

TEST(SampleMoments, WorkedValues) {
  struct Case {
    std::vector<double> values;
    double mean, var, skew, pearson_kurt;
  };
  // Variance divides by n - 1: 5 / 3 for the first case. {1, 3} is too short for the bias
  // corrections of skewness and kurtosis, so its kurtosis is the plain fourth moment over the
  // squared variance, 1.
  const Case cases[] = {
      {{1, 2, 3, 4}, 2.5, 5.0 / 3.0, 0.0, 1.8},
      {{0, 0, 0, 1}, 0.25, 0.25, 2.0, 7.0},
      {{1, 3}, 2.0, 2.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const SampleMoments m = sample_moments(c.values);
    EXPECT_NEAR(m.mean, c.mean, 1e-12);
    EXPECT_NEAR(m.var, c.var, 1e-12);
    EXPECT_NEAR(m.skew, c.skew, 1e-12);
    // The struct holds excess kurtosis, so 3 is added to reach Pearson's.
    EXPECT_NEAR(m.kurt + 3.0, c.pearson_kurt, 1e-12);
  }
}

TEST(SampleMoments, OneValueAndNoSpread) {
  const std::vector<double> one{7.0};
  const SampleMoments single = sample_moments(one);
  EXPECT_EQ(single.mean, 7.0);
  EXPECT_TRUE(std::isnan(single.var) && std::isnan(single.skew) && std::isnan(single.kurt));
  // 0.1 has no exact binary form, so a rounded mean could leave a tiny variance; exactly 0 is
  // required here.
  const std::vector<double> flat{0.1, 0.1, 0.1};
  const SampleMoments constant = sample_moments(flat);
  EXPECT_EQ(constant.var, 0.0);
  EXPECT_TRUE(std::isnan(constant.skew) && std::isnan(constant.kurt));
}

TEST(CvTest, WorkedValues) {
  const std::vector<double> child{1, 2, 3, 4};
  const std::vector<double> parent{10, 10, 10, 12};
  const CvTest t = cv_test(child, parent, 0.1);
  EXPECT_NEAR(t.cv_child, 0.516398, 1e-6);
  EXPECT_NEAR(t.cv_parent, 0.095238, 1e-6);
  EXPECT_NEAR(t.z, 2.928027, 1e-6);
  EXPECT_NEAR(t.p, 0.003411, 1e-6);
  EXPECT_EQ(t.significant, 1);
}

TEST(FisherTest, WorkedValuesAndAPerfectCorrelation) {
  // atanh(0.5) - atanh(0.1) = 0.448971, and dividing by sqrt(1/25 + 1/25) gives 1.587351.
  const FisherTest t = fisher_test(0.5, 28, 0.1, 28);
  EXPECT_NEAR(t.z_diff, 0.448971, 1e-6);
  EXPECT_NEAR(t.z, 1.587351, 1e-6);
  EXPECT_NEAR(t.p, 0.112433, 1e-6);
  // atanh(1) is infinite, yet z must stay finite.
  const FisherTest perfect = fisher_test(1.0, 10, 0.0, 10);
  EXPECT_TRUE(std::isfinite(perfect.z));
  EXPECT_LT(perfect.p, 1e-6);
}

TEST(CorrelationMatrix, CompleteAndPairwiseAgree) {
  // Columns lie one after another, four values each; the last is constant, so even its diagonal
  // cell is NaN.
  const std::vector<double> columns{1, 2, 3, 4, 2, 4, 6, 9, 5, 5, 5, 5};
  const std::vector<double> full = correlation_matrix(columns, 4, 3);
  EXPECT_EQ(full[0], 1.0);
  EXPECT_TRUE(std::isnan(full[8]));
  std::vector<double> gapped = columns;
  gapped[3] = kNaN;
  const std::vector<double> pairwise = correlation_matrix(gapped, 4, 3);
  EXPECT_NEAR(pairwise[1], 1.0, 1e-12);  // 1,2,3 against 2,4,6
  EXPECT_NEAR(determinant(std::vector<double>{1, 0.5, 0.5, 1}, 2), 0.75, 1e-12);
  // The diagonal is left out of the mean; with it the answer would be 0.25.
  EXPECT_NEAR(mean_off_diagonal_distance(std::vector<double>{1, 1, 1, 1}, std::vector<double>{1, 0.5, 0.5, 1}, 2), 0.5,
              1e-12);
}

}  // namespace
}  // namespace pellar::engine::rca::data_diff
