#include <gtest/gtest.h>

#include <cmath>

#include "core/datasets/bin_breakpoints.hpp"
#include "core/datasets/conditional_probs.hpp"

namespace pellar::core::datasets {
namespace {

TEST(BinBreakpoints, ScottsRuleGivesARealBinCountCoveringTheMaximum) {
  const std::vector<double> edges = histogram_bin_breakpoints({1000, 1.0, 0.0, 5.0}, "scott");
  ASSERT_EQ(edges.size(), 16U);
  EXPECT_NEAR(edges[1], 0.349, 1e-12);
  EXPECT_NEAR(edges.back(), 5.235, 1e-12);
  EXPECT_EQ(histogram_bin_breakpoints({1000, 1.0, 0.0, 5.0}, "Rice").size(), 16U);
}

TEST(BinBreakpoints, RiceRuleUsesTheCubeRootOfTheSamples) {
  const std::vector<double> edges = histogram_bin_breakpoints({1000, 0.0, 0.0, 5.0}, "rice");
  ASSERT_EQ(edges.size(), 21U);
  EXPECT_EQ(edges[1], 0.25);
  EXPECT_EQ(edges.back(), 5.0);
  struct Case {
    std::int64_t samples;
    std::size_t bins;
  };
  for (Case c : {Case{1, 2}, Case{8, 4}, Case{27, 6}}) {
    EXPECT_EQ(histogram_bin_breakpoints({c.samples, 0.0, 0.0, 1.0}, "rice").size(), c.bins + 1);
  }
  const std::vector<double> empty = histogram_bin_breakpoints({0, 0.0, 0.0, 0.0}, "rice");
  ASSERT_EQ(empty.size(), 1U);
  EXPECT_TRUE(std::isnan(empty[0]));
}

TEST(BinBreakpoints, ZeroOrMissingSpreadGivesOneBin) {
  EXPECT_EQ(histogram_bin_breakpoints({5, 0.0, 3.0, 3.0}, "scott"), (std::vector<double>{3.0, 3.0}));
  EXPECT_EQ(histogram_bin_breakpoints({5, NAN, 1.0, 2.0}, "scott"), (std::vector<double>{1.0, 2.0}));
}

TEST(ConditionalProbs, ValuesGetTheNumberOfQuantileEdgesBelowThem) {
  const std::vector<double> values = {0, 0, 0, 0, 0, 0, 0, 0, 3, 4};
  const std::vector<std::int64_t> bins = quantile_bin_numbers(values, values, 10);
  EXPECT_EQ(bins[0], 8);
  EXPECT_EQ(bins[9], 10);
  const std::vector<std::int64_t> single = quantile_bin_numbers(values, values, 1);
  for (std::int64_t bin : single) EXPECT_EQ(bin, 1);
}

TEST(ConditionalProbs, MatrixHoldsTargetSharesWithinEachFeatureClass) {
  // Rows (A,0), (A,1), (B,1), (B,1); a third feature class without rows.
  const std::vector<std::int64_t> target = {0, 1, 1, 1};
  const std::vector<std::int64_t> feature = {0, 0, 1, 1};
  const std::vector<std::int64_t> counts = {2, 2, 0};
  const std::vector<double> matrix = conditional_matrix(target, feature, counts, 2);
  EXPECT_EQ(matrix, (std::vector<double>{0.5, 0.0, 0.0, 0.5, 1.0, 0.0}));
}

}  // namespace
}  // namespace pellar::core::datasets
