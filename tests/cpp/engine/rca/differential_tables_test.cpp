/*
 * Checks the tables built column by column from child and parent data, where columns are spans
 * over vectors that must outlive the call. Missing values are dropped before computing. The tables
 * treat columns that are too short differently: the moment tables keep a row for them, while
 * cv_rows and fisher_rows leave them out and record the column's index in the rows that remain.
 */
#include "engine/rca/data_diff/differential_tables.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace pellar::engine::rca::data_diff {
namespace {

// Reference values from scipy.stats (ttest_ind with equal_var=False, bartlett, skew and
// kurtosis with bias=False, pearsonr).
const std::vector<double> kChild{1, 2, 3, 4, 10, kNaN};
const std::vector<double> kParent{2, 2, 3, 5, 6, 7};
const std::vector<double> kShort{1, kNaN, kNaN, kNaN, kNaN, kNaN};

TEST(MomentRows, PearsonKurtosisAndMissingValues) {
  const std::vector<std::span<const double>> columns{kChild, kShort};
  const auto rows = moment_rows(columns);
  ASSERT_EQ(rows.size(), 2u);
  // A row holds mean, variance, skewness and Pearson kurtosis, in that order. The five present
  // values give 20 / 5 = 4 and 50 / 4 = 12.5.
  EXPECT_NEAR(rows[0][0], 4.0, 1e-12);
  EXPECT_NEAR(rows[0][1], 12.5, 1e-12);
  EXPECT_NEAR(rows[0][2], 1.6970562748477143, 1e-12);
  EXPECT_NEAR(rows[0][3], 6.152, 1e-12);
  EXPECT_EQ(rows[1][0], 1.0);
  EXPECT_TRUE(std::isnan(rows[1][1]) && std::isnan(rows[1][3]));
}

TEST(MomentSignificance, AgreesWithScipyAndSkipsShortSides) {
  const std::vector<std::span<const double>> child{kChild, kShort};
  const std::vector<std::span<const double>> parent{kParent, kParent};
  // The level of 0.5 falls between the two p-values checked below, so one row shows both outcomes.
  const auto rows = moment_significance(child, parent, 0.5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[0].p[0], 0.9293149910631627, 1e-9);
  EXPECT_NEAR(rows[0].p[1], 0.315416238557911, 1e-9);
  EXPECT_FALSE(rows[0].significant[0]);
  EXPECT_TRUE(rows[0].significant[1]);
  EXPECT_NEAR(rows[0].child[3], 3.152, 1e-12);  // excess kurtosis on this side
  EXPECT_NEAR(rows[0].parent[0], 25.0 / 6.0, 1e-12);
  // One child value is too few for a test, so even its mean is NaN here, though moment_rows
  // reports 1.0 for the same column.
  EXPECT_TRUE(std::isnan(rows[1].p[0]) && std::isnan(rows[1].child[0]));
  EXPECT_FALSE(rows[1].significant[0] || rows[1].significant[3]);
}

TEST(CvRows, KeepOnlyPairsWithTwoValuesPerSide) {
  const std::vector<std::span<const double>> child{kShort, kChild};
  const std::vector<std::span<const double>> parent{kParent, kParent};
  const auto rows = cv_rows(child, parent, 0.1);
  ASSERT_EQ(rows.size(), 1u);
  // The short column 0 has no row, so the first row belongs to column 1; a row's place is not its
  // column.
  EXPECT_EQ(rows[0].column, 1u);
  EXPECT_NEAR(rows[0].test.cv_child, std::sqrt(12.5) / 4.0, 1e-12);
}

TEST(FisherRows, PairedRowsAndTheFourRowFloor) {
  const std::vector<double> target{1, 2, 3, 4, 5, kNaN};
  const std::vector<double> feature{2, 1, 4, 3, 6, 9};
  const std::vector<double> three{2, 1, 4, kNaN, kNaN, 9};
  const std::vector<std::span<const double>> child{feature, three};
  const std::vector<std::span<const double>> parent{feature, feature};
  // A row counts only if target and feature are both present: the first feature keeps five pairs,
  // the second three. Fisher's standard error divides by n - 3, which is zero at three pairs.
  const auto rows = fisher_rows(target, child, target, parent);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].column, 0u);
  EXPECT_EQ(rows[0].child.n, 5u);
  EXPECT_NEAR(rows[0].child.r, 0.8219949365267865, 1e-12);
  // Both sides hold the same data, so the difference is zero.
  EXPECT_NEAR(rows[0].test.z, 0.0, 1e-12);
}

}  // namespace
}  // namespace pellar::engine::rca::data_diff
