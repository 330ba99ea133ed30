#include "core/algorithms/issue_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "core/algorithms/bias_measures.hpp"
#include "core/algorithms/issue_tree_growth.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/measures/correlation_kernels.hpp"

namespace pellar::core::algorithms {
namespace {

// Rows 0..n-1 of two numeric variables, two coded ones and group flags.
struct Data {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<std::int32_t> ca;
  std::vector<std::int32_t> cb;
  std::vector<std::uint8_t> flags;
  std::vector<std::int64_t> order;
};

Data random_data(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> pick(0, 3);
  Data d;
  for (std::size_t i = 0; i < n; ++i) {
    d.a.push_back(std::round(normal(rng) * 10) / 10);
    d.b.push_back(normal(rng) + 0.3 * d.a.back());
    d.ca.push_back(pick(rng) == 3 ? -1 : pick(rng) % 3);
    d.cb.push_back(pick(rng) % 2);
    d.flags.push_back(static_cast<std::uint8_t>(1 + (pick(rng) % 2) + ((pick(rng) % 2) << 2)));
    d.order.push_back(static_cast<std::int64_t>(i));
  }
  std::stable_sort(d.order.begin(), d.order.end(), [&](auto x, auto y) { return d.a[x] < d.a[y]; });
  return d;
}

std::vector<std::int64_t> sorted_rows(std::vector<std::int64_t> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(BiasMeasures, RunningCutsAgreeWithDirectMeasures) {
  const Data d = random_data(400, 3);
  const std::vector<std::size_t> cuts{0, 1, 2, 57, 200, 398, 399, 400};
  const std::vector<std::int64_t> tail{};
  for (NativeMeasure kind : {NativeMeasure::kPearson, NativeMeasure::kCramersV, NativeMeasure::kRankBiserial}) {
    MeasureColumns m;
    m.measure = kind;
    m.first_values = d.a;
    m.second_values = d.b;
    m.first_codes = d.ca;
    m.second_codes = d.cb;
    m.first_categories = 3;
    m.second_categories = 2;
    for (std::uint8_t group : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
      const CutMeasures cut = measure_cuts(m, d.order, tail, cuts, d.flags, group);
      for (std::size_t k = 0; k < cuts.size(); ++k) {
        std::span<const std::int64_t> order(d.order);
        const auto left = sorted_rows(rows_in_group(order.subspan(0, cuts[k]), d.flags, group));
        const auto right = sorted_rows(rows_in_group(order.subspan(cuts[k]), d.flags, group));
        const double expected_left = measure_rows(m, left);
        const double expected_right = measure_rows(m, right);
        EXPECT_EQ(std::isnan(cut.left[k]), std::isnan(expected_left)) << k;
        EXPECT_EQ(std::isnan(cut.right[k]), std::isnan(expected_right)) << k;
        if (!std::isnan(expected_left)) {
          EXPECT_NEAR(std::fabs(cut.left[k]), std::fabs(expected_left), 1e-12);
        }
        if (!std::isnan(expected_right)) {
          EXPECT_NEAR(std::fabs(cut.right[k]), std::fabs(expected_right), 1e-12);
        }
        if (kind == NativeMeasure::kPearson && !std::isnan(expected_left)) {
          EXPECT_NEAR(cut.left[k], expected_left, 1e-12);
        }
      }
    }
  }
}

TEST(BiasMeasures, ConstantSidesHaveNoPearsonCoefficient) {
  const std::vector<double> x{0.1, 0.1, 0.1};
  const std::vector<double> y{1.0, 2.0, 3.0};
  EXPECT_TRUE(std::isnan(measures::pearson(x, y)));
}

TEST(IssueScores, SkewCountsGroupsAndEmptyGroups) {
  using namespace issue_flag;
  std::vector<std::uint8_t> flags;
  for (int i = 0; i < 10; ++i) flags.push_back(static_cast<std::uint8_t>(kPrivileged | (i < 6 ? kPositive : 0)));
  for (int i = 0; i < 5; ++i) flags.push_back(static_cast<std::uint8_t>(kUnprivileged | (i < 1 ? kPositive : 0)));
  std::vector<std::int64_t> rows(15);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
  EXPECT_NEAR(skew_of(flags, rows), 0.4, 1e-15);
  // A side where a group has no row has no skew: the lone group's rate is compared with nothing.
  EXPECT_TRUE(std::isnan(skew_of(flags, std::span<const std::int64_t>(rows).subspan(0, 4))));
  EXPECT_TRUE(std::isnan(skew_of(flags, {})));
}

// A skew in units of its chance spread, the two-proportion z statistic (pooled rate r):
// 5 unprivileged rows, 1 positive, against 10 privileged, 6 positive, is a gap of 0.4 over
// sqrt(7/15 * 8/15 * (1/5 + 1/10)).
TEST(IssueScores, SkewZIsTheTwoProportionStatistic) {
  struct Case {
    std::int64_t u, u_positive, p, p_positive;
    double expected;
  };
  const Case cases[] = {
      {5, 1, 10, 6, 0.4 / std::sqrt(7.0 / 15.0 * 8.0 / 15.0 * 0.3)},
      {10, 6, 5, 1, 0.4 / std::sqrt(7.0 / 15.0 * 8.0 / 15.0 * 0.3)},  // the gap's sign does not matter
      {4, 2, 4, 2, 0.0},                                              // equal rates
      {4, 4, 6, 6, 0.0},                                              // all positive: no gap, no spread
      {4, 0, 6, 0, 0.0},                                              // all negative
      {3, 3, 3, 0, 1.0 / std::sqrt(0.25 * (2.0 / 3.0))},              // complete skew of 6 rows
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(skew_z(c.u, c.u_positive, c.p, c.p_positive), c.expected)
        << c.u_positive << "/" << c.u << " against " << c.p_positive << "/" << c.p;
  }
  EXPECT_TRUE(std::isnan(skew_z(0, 0, 6, 3)));
  EXPECT_TRUE(std::isnan(skew_z(6, 3, 0, 0)));
  // A chance tail of 80 rows per group with a skew of 0.21 (about 3 of its standard errors)
  // against a region of 1,000 per group whose planted skew is 0.17: the raw skew prefers the
  // tail, the weighted one the plant.
  const double tail = skew_z(80, 54, 80, 71);  // 0.675 against 0.8875
  const double plant = skew_z(1000, 550, 1000, 720);
  EXPECT_GT(71.0 / 80 - 54.0 / 80, 0.72 - 0.55);
  EXPECT_GT(plant, 2.0 * tail);
}

// The recursive trees' side rule: a side smaller than the tree's segments counts for
// nothing (proxy: at most `min_samples` rows; correlation and skew: fewer), and a skew side
// scores its `skew_z`.
TEST(IssueScores, RecursiveSideRule) {
  using namespace issue_flag;
  std::vector<std::uint8_t> flags;
  for (int i = 0; i < 10; ++i) flags.push_back(static_cast<std::uint8_t>(kPrivileged | (i < 6 ? kPositive : 0)));
  for (int i = 0; i < 5; ++i) flags.push_back(static_cast<std::uint8_t>(kUnprivileged | (i < 1 ? kPositive : 0)));
  std::vector<std::int64_t> rows(15);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
  IssueScoring scoring;
  scoring.flags = flags;
  scoring.min_samples = 15;
  for (const auto& [kind, at_min, below_min] :
       {std::tuple{IssueKind::kProxy, false, false}, std::tuple{IssueKind::kCorrelation, true, false},
        std::tuple{IssueKind::kSkew, true, false}}) {
    scoring.kind = kind;
    EXPECT_EQ(side_counts(scoring, 15), at_min);
    EXPECT_EQ(side_counts(scoring, 14), below_min);
    EXPECT_TRUE(side_counts(scoring, 16));
  }
  scoring.kind = IssueKind::kSkew;
  EXPECT_DOUBLE_EQ(issue_side_score(scoring, rows), skew_z(5, 1, 10, 6));
  EXPECT_NEAR(issue_score(scoring, rows), 0.4, 1e-15);  // a node's own score stays its skew
  // The privileged rows' side (10 rows, below the segment size) gives nothing, the whole
  // node its z.
  const std::vector<std::vector<std::int64_t>> groups{std::vector<std::int64_t>(rows.begin(), rows.begin() + 10), rows};
  EXPECT_DOUBLE_EQ(issue_categorical_score(scoring, groups), skew_z(5, 1, 10, 6));
}

TEST(IssueScores, EngineSideRule) {
  EXPECT_FALSE(engine_split_score(0.1, 0.2, 1, 40, 5).has_value());
  EXPECT_EQ(engine_split_score(0.9, 0.2, 3, 40, 5), 0.2);
  EXPECT_EQ(engine_split_score(0.1, 0.2, 3, 4, 5), 0.2);
  EXPECT_EQ(engine_split_score(0.3, 0.2, 10, 3, 5), 0.3);
  EXPECT_EQ(engine_split_score(NAN, 0.2, 10, 10, 5), 0.2);
  EXPECT_EQ(engine_split_score(0.2, NAN, 10, 10, 5), 0.2);
  EXPECT_FALSE(engine_split_score(NAN, NAN, 10, 10, 5).has_value());
}

TEST(IssueTreeGrowth, NumpyQuantileCandidates) {
  const std::vector<double> values{10, 10, 20, 20, 30, 30, 40, 40};
  EXPECT_EQ(linear_quantile_candidates(values, 2, 8).values, (std::vector<double>{17.5, 25.0, 32.5}));
  EXPECT_EQ(linear_quantile_candidates(std::vector<double>{1, 2, 9, 9}, 3, 4).values, std::vector<double>{5.5});
  EXPECT_EQ(linear_quantile_candidates(std::vector<double>{4, 4}, 2, 2).values.size(), 0U);
}

TEST(IssueTreeGrowth, AChildHoldingEveryRowIsNotMade) {
  // One value ties more than half the rows at the maximum: the median is the only
  // candidate and puts every row on the left.
  TreeColumn column;
  column.numeric = true;
  column.values = {1, 2, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  column.reset_order();
  std::vector<std::uint8_t> flags;
  for (int i = 0; i < 12; ++i) {
    flags.push_back(static_cast<std::uint8_t>((i % 2 == 0 ? issue_flag::kPrivileged : issue_flag::kUnprivileged) |
                                              (i % 3 == 0 ? issue_flag::kPositive : 0)));
  }
  IssueScoring scoring;
  scoring.kind = IssueKind::kSkew;
  scoring.flags = flags;
  scoring.min_samples = 7;
  GrowthColumn entry;
  entry.column = &column;
  entry.continuous = true;
  const std::vector<GrowthColumn> columns{entry};
  auto rows = std::make_shared<const RowMask>(RowMask::all(12));
  const auto grown = grow_issue_tree(scoring, columns, {7, -1, 0.9}, rows, skew_of(flags, rows->positions()), 0);
  ASSERT_EQ(grown.size(), 1U);
  EXPECT_TRUE(grown[0].searched);
  EXPECT_EQ(grown[0].split.keys, std::vector<double>{9.0});
}

}  // namespace
}  // namespace pellar::core::algorithms
