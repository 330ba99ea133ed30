/*
 * Pins the flat list of column-pair correlations that the detectors work from. The cases compare
 * each entry with the single-pair kernel, check which inputs turn into NaN, and require equal
 * results for several thread counts. Results hold one entry per pair i < j, with i moving slowest,
 * and the index checks below rest on that order.
 */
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
    // Partly follows column 0, while column 2 is a sawtooth and column 3 its exact negative, so
    // the six pairs range from weak to perfect correlation.
    data[1][i] = 2.0 * x + std::cos(static_cast<double>(i));
    data[2][i] = static_cast<double>(i % 7);
    data[3][i] = -x;
  }
  const std::vector<std::span<const double>> columns(data.begin(), data.end());
  const std::vector<char> defined{1, 1, 1, 1};
  const std::vector<double> got = pairwise_correlations(columns, defined);
  // Four columns give 4 * 3 / 2 = 6 pairs.
  ASSERT_EQ(got.size(), 6U);
  std::size_t p = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j, ++p) {
      EXPECT_NEAR(got[p], pellar::core::measures::pearson(data[i], data[j]), 1e-12) << i << "," << j;
    }
  }
  // Pair order is (0,1), (0,2), (0,3), (1,2), (1,3), (2,3), so index 2 is column 0 against its
  // negative.
  EXPECT_DOUBLE_EQ(got[2], -1.0);
}

TEST(ColumnPairCorrelations, SpearmanIsPearsonOverRanksAndAMissingValueUndefinesItsPairs) {
  const std::vector<double> a{1, 4, 9, 16, 25};
  const std::vector<double> b{2, 1, 4, 3, 6};
  const std::vector<double> gap{1, std::nan(""), 3, 4, 5};
  const std::vector<std::span<const double>> columns{a, b, gap};
  const std::vector<double> pearson = column_pair_correlations(columns, false);
  const std::vector<double> spearman = column_pair_correlations(columns, true);
  ASSERT_EQ(pearson.size(), 3U);
  EXPECT_NEAR(pearson[0], pellar::core::measures::pearson(a, b), 1e-12);
  EXPECT_NEAR(spearman[0],
              pellar::core::measures::pearson(pellar::core::measures::average_ranks(a),
                                              pellar::core::measures::average_ranks(b)),
              1e-12);
  // The ranks are 1,2,3,4,5 and 2,1,4,3,5, whose squared differences add up to 4, so the value is
  // 1 - 6 * 4 / (5 * 24) = 0.8.
  EXPECT_NEAR(spearman[0], 0.8, 1e-12);  // scipy.stats.spearmanr(a, b)
  for (const std::vector<double>* got : {&pearson, &spearman}) {
    // Entries 1 and 2 are the pairs (a, gap) and (b, gap); one NaN undefines both, while entry 0
    // keeps its value.
    EXPECT_TRUE(std::isnan((*got)[1]) && std::isnan((*got)[2]));
  }
}

TEST(PairwiseCorrelations, UndefinedColumnsGiveNaN) {
  const std::vector<double> a{1, 2, 3};
  const std::vector<double> constant{5, 5, 5};
  const std::vector<double> b{3, 1, 2};
  const std::vector<std::span<const double>> columns{a, constant, b};
  // The constant column is flagged as defined, so its zero variance alone must give NaN in pairs 0
  // and 2. Pair 1 joins two varying columns and is NaN only because b has flag 0.
  const std::vector<double> got = pairwise_correlations(columns, std::vector<char>{1, 1, 0});
  EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]) && std::isnan(got[2]));
  const std::vector<double> one{1};
  const std::vector<std::span<const double>> single_row{one, one};
  EXPECT_TRUE(std::isnan(pairwise_correlations(single_row, std::vector<char>{1, 1})[0]));
  // A single column has no partner, so the result is an empty list and not a NaN.
  EXPECT_TRUE(pairwise_correlations(std::vector<std::span<const double>>{a}, std::vector<char>{1}).empty());
}

TEST(PairwiseCorrelations, EveryThreadCountGivesTheSameBits) {
  // Enough rows for many chunks, with values whose sums depend on the order of adding.
  const std::size_t n = 300000;
  std::vector<std::vector<double>> data(5, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    // Terms near 1e6 mixed with terms near 1 make rounding depend on the order of addition, so a
    // split that varied with the thread count would show up.
    data[0][i] = std::sin(t * 0.001) * 1e6 + std::cos(t);
    data[1][i] = data[0][i] * 0.3 + std::sin(t * 1.7) * 1e-3;
    data[2][i] = std::fmod(t * 0.61803, 1.0);
    data[3][i] = std::exp(std::sin(t * 0.01));
    data[4][i] = data[2][i] - data[3][i] * 1e-7;
  }
  const std::vector<std::span<const double>> columns(data.begin(), data.end());
  const std::vector<char> defined(5, 1);
  const std::vector<double> serial = pairwise_correlations(columns, defined, 1);
  for (std::size_t threads : {0U, 2U, 3U, 7U, 0U}) {
    const std::vector<double> threaded = pairwise_correlations(columns, defined, threads);
    ASSERT_EQ(threaded.size(), serial.size());
    for (std::size_t p = 0; p < serial.size(); ++p)
      EXPECT_EQ(threaded[p], serial[p]) << threads << " threads, pair " << p;
  }
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
