#include "core/algorithms/eda/eda_target.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::algorithms::eda {
namespace {

// A target with ties; the segments below are rows of it.
const std::vector<double> kTarget = {3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0, 5.0, 3.0, 5.0, 8.0};

RowMask rows_of(std::vector<std::int64_t> positions) {
  return RowMask::from_positions(static_cast<std::int64_t>(kTarget.size()), std::move(positions));
}

TEST(EdaTarget, KsTargetRanksValuesDenselyAndCountsAtOrBelow) {
  EdaShared shared;
  ASSERT_TRUE(set_ks_target(shared, kTarget));
  EXPECT_EQ(shared.fast, EdaFastMetric::kKs);
  // Distinct values 1 2 3 4 5 6 8 9.
  EXPECT_EQ(shared.y_rank, (std::vector<std::int64_t>{2, 0, 3, 0, 4, 7, 1, 5, 4, 2, 4, 6}));
  EXPECT_EQ(shared.at_or_below, (std::vector<std::int64_t>{2, 3, 5, 6, 9, 10, 11, 12}));
  EXPECT_EQ(shared.at_or_below.back(), static_cast<std::int64_t>(kTarget.size()));
}

TEST(EdaTarget, KsTargetRefusesMissingValues) {
  EdaShared shared;
  const std::vector<double> y = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
  EXPECT_FALSE(set_ks_target(shared, y));
  EXPECT_EQ(shared.fast, EdaFastMetric::kNone);
  EXPECT_TRUE(shared.y_rank.empty());
}

// Reference values from scipy.stats.ks_2samp on the same samples.
TEST(EdaTarget, KsAnswersMatchScipy) {
  EdaShared shared;
  ASSERT_TRUE(set_ks_target(shared, kTarget));
  const RowMask part = rows_of({1, 4, 5, 7, 11});
  const KsAnswer whole = ks_of_part(shared.at_or_below, 12, sorted_ranks(shared, part));
  EXPECT_NEAR(whole.statistic, 0.35, 1e-12);
  EXPECT_NEAR(whole.pvalue, 0.6509372979961215, 1e-9);
  EXPECT_FALSE(whole.exact_failed);
  const KsAnswer nested = ks_pair(shared, rows_of({0, 1, 2, 3, 4, 5, 7, 9, 11}), rows_of({1, 5, 7}));
  EXPECT_NEAR(nested.statistic, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(nested.pvalue, 0.9636363636363635, 1e-9);
  // The whole as the outer segment is the test against the whole.
  const KsAnswer against_all = ks_pair(shared, RowMask::all(12), part);
  EXPECT_DOUBLE_EQ(against_all.statistic, whole.statistic);
  EXPECT_DOUBLE_EQ(against_all.pvalue, whole.pvalue);
  EXPECT_DOUBLE_EQ(side_distance(shared, part, 12), whole.statistic);
}

TEST(EdaTarget, RowsByRankOrderEveryRowByItsTargetValue) {
  EdaShared shared;
  ASSERT_TRUE(set_ks_target(shared, kTarget));
  // Values 1 1 2 3 3 4 5 5 5 6 8 9, each tie in row order.
  EXPECT_EQ(rows_by_rank(shared), (std::vector<std::int64_t>{1, 3, 6, 0, 9, 2, 4, 8, 10, 7, 11, 5}));
}

// Pairs read through sorted lists (no row order given) and through bitsets along the rows by
// rank (given: every pair of this small table then takes that way) answer alike, and as
// scipy's ks_2samp does on the same samples: the outer segment, or its rows outside the
// inner one, against the inner segment.
TEST(EdaTarget, KsPairsMatchScipyWhicheverWayTheSegmentsAreRead) {
  EdaShared shared;
  ASSERT_TRUE(set_ks_target(shared, kTarget));
  const std::vector<std::int64_t> by_rank = rows_by_rank(shared);
  struct Case {
    RowMask outer;
    RowMask inner;
    bool outside;
    double statistic;
    double pvalue;
  };
  const std::vector<Case> cases = {
      {rows_of({0, 1, 2, 3, 4, 5, 7, 9, 11}), rows_of({1, 5, 7}), false, 1.0 / 3.0, 0.9636363636363635},
      {rows_of({0, 1, 2, 3, 4, 5, 7, 9, 11}), rows_of({1, 5, 7}), true, 0.5, 0.6785714285714285},
      {RowMask::all(12), rows_of({1, 4, 5, 7, 11}), false, 0.35, 0.6509372979961215},
      {RowMask::all(12), rows_of({1, 4, 5, 7, 11}), true, 0.6, 0.16666666666666663},
  };
  for (const Case& c : cases) {
    for (const bool bitsets : {false, true}) {
      const std::span<const std::int64_t> order =
          bitsets ? std::span<const std::int64_t>(by_rank) : std::span<const std::int64_t>();
      const KsAnswer ks = c.outside ? ks_pair_outside(shared, c.outer, c.inner, std::nullopt, order)
                                    : ks_pair(shared, c.outer, c.inner, std::nullopt, order);
      EXPECT_NEAR(ks.statistic, c.statistic, 1e-12) << c.outside << bitsets;
      EXPECT_NEAR(ks.pvalue, c.pvalue, 1e-9) << c.outside << bitsets;
    }
  }
  // No row outside the inner segment: nothing tells the two apart.
  const KsAnswer same = ks_pair_outside(shared, rows_of({1, 5, 7}), rows_of({1, 5, 7}), std::nullopt, by_rank);
  EXPECT_EQ(same.statistic, 0.0);
  EXPECT_EQ(same.pvalue, 1.0);
}

// sqrt(sum (sqrt p - sqrt q)^2) / sqrt 2 over the categories of the two samples.
double hellinger_reference(const std::vector<std::int64_t>& codes, const RowMask& part) {
  std::map<std::int64_t, double> p, q;
  for (const std::int64_t c : codes) p[c] += 1.0 / static_cast<double>(codes.size());
  for (const std::int64_t row : part.positions())
    q[codes[static_cast<std::size_t>(row)]] += 1.0 / static_cast<double>(part.count());
  double sum = 0.0;
  for (const auto& [c, share] : p) sum += std::pow(std::sqrt(share) - std::sqrt(q[c]), 2.0);
  return std::sqrt(sum) / std::sqrt(2.0);
}

TEST(EdaTarget, HellingerOfRowsIsTheDistanceOfTheirShares) {
  const std::vector<std::int64_t> codes = {0, 1, 1, 2, 0, 0, 2, 1, 0, 2, 2, 2};
  EdaShared shared;
  set_hellinger_target(shared, codes, 3);
  EXPECT_EQ(shared.fast, EdaFastMetric::kHellinger);
  EXPECT_EQ(shared.y_counts, (std::vector<std::int64_t>{4, 3, 5}));
  struct Case {
    std::vector<std::int64_t> rows;
  };
  const Case cases[] = {{{0, 4, 5}}, {{1, 2, 3, 6}}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {{3, 6, 9, 10, 11}}};
  for (const Case& c : cases) {
    const RowMask part = rows_of(c.rows);
    EXPECT_NEAR(hellinger_of_rows(shared, part, 12), hellinger_reference(codes, part), 1e-12);
    EXPECT_DOUBLE_EQ(side_distance(shared, part, 12), hellinger_of_rows(shared, part, 12));
  }
}

// A segment of a categorical target against every other row: the chi-square test of
// homogeneity of the 2 x 2 table (scipy's chi2_contingency without correction: 0.0057755).
TEST(EdaTarget, CategoryHomogeneityTestsASegmentAgainstTheRest) {
  std::vector<std::int64_t> codes;
  std::vector<std::int64_t> inside;
  for (std::int64_t row = 0; row < 160; ++row) {
    const bool in = row < 40;
    codes.push_back(in ? (row < 30 ? 0 : 1) : (row < 100 ? 0 : 1));
    if (in) inside.push_back(row);
  }
  EdaShared shared;
  set_hellinger_target(shared, codes, 2);
  EXPECT_NEAR(category_homogeneity_pvalue(shared, RowMask::from_positions(160, inside)), 0.005775498089305201, 1e-9);
  // Every row: nothing left to compare with.
  EXPECT_EQ(category_homogeneity_pvalue(shared, RowMask::all(160)), 1.0);
}

TEST(EdaTarget, SweepTargetViewsTheSharedTarget) {
  EdaShared ks;
  ASSERT_TRUE(set_ks_target(ks, kTarget));
  const EdaTarget a = sweep_target(ks, 12);
  EXPECT_EQ(a.distance, EdaTarget::Distance::kKs);
  EXPECT_EQ(a.rank.data(), ks.y_rank.data());
  EXPECT_EQ(a.rows, 12);
  EdaShared hellinger;
  set_hellinger_target(hellinger, {0, 1, 0}, 2);
  const EdaTarget b = sweep_target(hellinger, 3);
  EXPECT_EQ(b.distance, EdaTarget::Distance::kHellinger);
  EXPECT_EQ(b.counts.size(), 2U);
}

}  // namespace
}  // namespace pellar::core::algorithms::eda
