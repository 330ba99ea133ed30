#include "engine/anomaly_detection/detectors/correlation_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/measures/correlation_kernels.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

TEST(PairwiseCorrelations, AgreeWithThePairKernelInPairOrder) {
  std::vector<std::vector<double>> data(4, std::vector<double>(20000));
  for (std::size_t i = 0; i < 20000; ++i) {
    const double x = std::sin(static_cast<double>(i) * 0.37);
    data[0][i] = x;
    data[1][i] = 2.0 * x + std::cos(static_cast<double>(i));
    data[2][i] = static_cast<double>(i % 7);
    data[3][i] = -x;
  }
  const std::vector<std::span<const double>> columns(data.begin(), data.end());
  const std::vector<char> defined{1, 1, 1, 1};
  const std::vector<double> got = pairwise_correlations(columns, defined);
  ASSERT_EQ(got.size(), 6U);
  std::size_t p = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j, ++p) {
      EXPECT_NEAR(got[p], pellar::core::measures::pearson(data[i], data[j]), 1e-12) << i << "," << j;
    }
  }
  EXPECT_DOUBLE_EQ(got[2], -1.0);
}

TEST(PairwiseCorrelations, UndefinedColumnsGiveNaN) {
  const std::vector<double> a{1, 2, 3};
  const std::vector<double> constant{5, 5, 5};
  const std::vector<double> b{3, 1, 2};
  const std::vector<std::span<const double>> columns{a, constant, b};
  const std::vector<double> got = pairwise_correlations(columns, std::vector<char>{1, 1, 0});
  EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]) && std::isnan(got[2]));
  const std::vector<double> one{1};
  const std::vector<std::span<const double>> single_row{one, one};
  EXPECT_TRUE(std::isnan(pairwise_correlations(single_row, std::vector<char>{1, 1})[0]));
  EXPECT_TRUE(pairwise_correlations(std::vector<std::span<const double>>{a}, std::vector<char>{1}).empty());
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
