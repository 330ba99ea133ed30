#include "core/snapshots/drift_columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {
namespace {

TEST(DriftColumns, RadixSortMatchesTheStandardSort) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> normal(0.0, 1e3);
  std::vector<double> values(5000);
  for (double& value : values) value = std::round(normal(generator)) / 8.0;  // ties and both signs
  values[0] = -0.0;
  values[1] = 0.0;
  values[2] = std::numeric_limits<double>::infinity();
  values[3] = -std::numeric_limits<double>::infinity();
  std::vector<double> sorted;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> buffer;
  sort_doubles(values, sorted, keys, buffer);
  std::vector<double> expected = values;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(sorted.size(), expected.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], expected[i]) << i;
}

TEST(DriftColumns, KstwoShortcutAnswersOnlyTheBoundsAndSmirnovsTail) {
  auto smirnov = [](double, double) { return 0.004; };
  const double n = 500000.0;
  EXPECT_EQ(kstwo_sf_shortcut(0.5 / n, n, smirnov), 1.0);
  EXPECT_EQ(kstwo_sf_shortcut(1.0, n, smirnov), 0.0);
  EXPECT_EQ(kstwo_sf_shortcut(0.05, n, smirnov), 0.0);     // n x^2 >= 370
  EXPECT_EQ(kstwo_sf_shortcut(0.003, n, smirnov), 0.008);  // 2.2 <= n x^2 < 370
  EXPECT_FALSE(kstwo_sf_shortcut(0.003, n, nullptr));
  EXPECT_FALSE(kstwo_sf_shortcut(0.001, n, smirnov));  // scipy's own approximation
  EXPECT_FALSE(kstwo_sf_shortcut(0.2, 100.0, smirnov));  // small samples
  EXPECT_FALSE(kstwo_sf_shortcut(0.2, 0.0, smirnov));
  EXPECT_EQ(ks_effective_size(1000000, 1000000), 500000.0);
  EXPECT_TRUE(ks_on_sorted_copies(10001, 1));
  EXPECT_FALSE(ks_on_sorted_copies(10000, 10000));
  EXPECT_FALSE(ks_on_sorted_copies(20000, 0));
}

TEST(DriftColumns, ColumnsGiveEdgesSharesAndStatistic) {
  const std::vector<double> base = {0.0, 1.0, 2.0, 3.0, NAN};
  const std::vector<double> comparison = {1.0, 2.0, 3.0, 4.0};
  const std::vector<double> missing = {NAN, NAN};
  const DriftColumnInput inputs[] = {{base, comparison, 9, true, true},
                                     {comparison, comparison, 8, false, true},
                                     {comparison, missing, 6, false, true}};
  const auto results = drift_columns(inputs, nullptr);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].shares_error);
  EXPECT_EQ(results[0].edges.front(), 0.0);
  EXPECT_GE(results[0].edges.back(), 4.0);  // Scott's width need not divide the range
  double total = 0.0;
  for (double share : results[0].base_shares) total += share;
  EXPECT_DOUBLE_EQ(total, 0.8);  // the NaN row counts in the sample size, not in a bucket
  EXPECT_EQ(results[0].ks_statistic, 0.25);  // the NaN is left out: [0, 1, 2, 3] against [1, 2, 3, 4]
  EXPECT_TRUE(results[1].base_shares.empty());
  EXPECT_EQ(results[1].ks_statistic, 0.0);
  EXPECT_TRUE(std::isnan(results[2].ks_statistic));  // nothing present on one side
  EXPECT_EQ(present_count(base), 4u);
}

TEST(DriftColumns, FamilyWiseLevelOfPValues) {
  EXPECT_TRUE(is_p_value("kolmogorov_smirnov"));
  EXPECT_FALSE(is_p_value("psi"));
  const Interval level{0.05, 1.0};
  EXPECT_DOUBLE_EQ(family_wise_interval("kolmogorov_smirnov", level, 100).lower, 0.0005);
  EXPECT_EQ(family_wise_interval("kolmogorov_smirnov", level, 1).lower, 0.05);
  EXPECT_EQ(family_wise_interval("anderson_darling", level, 10).lower, 0.005);
  // scipy reports no Anderson-Darling p-value below 0.001: values at that floor are found
  EXPECT_GT(family_wise_interval("anderson_darling", level, 100).lower, 0.001);
  EXPECT_LT(family_wise_interval("anderson_darling", level, 100).lower, 0.0010001);
  EXPECT_EQ(default_threshold("check_mixed_capitalisation")->side, TestedSide::kUpper);
  EXPECT_EQ(default_threshold("missing_categories")->interval.upper, 1.0);
}

}  // namespace
}  // namespace pellar::core::snapshots
