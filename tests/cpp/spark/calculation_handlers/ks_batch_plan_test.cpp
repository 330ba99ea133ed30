#include "spark/calculation_handlers/ks_batch_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// sup |F1 - F2| over every value of either sample, by brute force.
double brute_force_statistic(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> all = a;
  all.insert(all.end(), b.begin(), b.end());
  double largest = 0.0;
  for (const double v : all) {
    const auto c1 = std::count_if(a.begin(), a.end(), [&](double x) { return x <= v; });
    const auto c2 = std::count_if(b.begin(), b.end(), [&](double x) { return x <= v; });
    largest = std::max(largest, std::abs(static_cast<double>(c1) / static_cast<double>(a.size()) -
                                         static_cast<double>(c2) / static_cast<double>(b.size())));
  }
  return largest;
}

std::int64_t bucket_of(double v, const Bucketing& bucketing) {
  if (bucketing.count == 1) return 0;
  const auto at = static_cast<std::int64_t>(std::floor((v - bucketing.low) / bucketing.width));
  return std::clamp<std::int64_t>(at, 0, bucketing.count - 1);
}

// What the two jobs compute over Spark, done here over the samples themselves: pass one's
// bucket counts, then the running counts over the listed cells, and the statistic from the
// merged extremes.
double statistic_through_plan(const std::vector<double>& a, const std::vector<double>& b) {
  double low = kInf, high = -kInf;
  for (const auto* sample : {&a, &b}) {
    for (const double v : *sample) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  const Bucketing bucketing = *ks_bucketing(low, high, static_cast<std::int64_t>(a.size() + b.size()));
  std::vector<KsPassOne> passes{KsPassOne(bucketing.count, 0)};
  for (const double v : a) passes[0].add(bucket_of(v, bucketing), -1, 1, 0);
  for (const double v : b) passes[0].add(bucket_of(v, bucketing), -1, 0, 1);
  const std::vector<Bucketing> bucketings{bucketing};
  const KsBatchPlan plan = plan_ks_batch(passes, bucketings);
  EXPECT_EQ(plan.kept.size(), 1U);
  const std::int64_t n1 = plan.sizes_first[0], n2 = plan.sizes_second[0];
  std::optional<KsExtremes> inner;
  // The listed values as pass two brings them back, for the driver's ordering.
  std::vector<std::int64_t> features, keys, firsts, seconds;
  std::vector<double> values;
  for (const KsListed& listed : plan.listed) {
    auto key_of = [&](double v) {
      return listed.keys[static_cast<std::size_t>(bucket_of(v, bucketing) >> listed.shift)];
    };
    for (const auto* sample : {&a, &b}) {
      for (const double v : *sample) {
        const std::int64_t key = key_of(v);
        if (key == 0) continue;
        features.push_back(static_cast<std::int64_t>(listed.at));
        keys.push_back(key);
        values.push_back(v);
        firsts.push_back(sample == &a ? 1 : 0);
        seconds.push_back(sample == &b ? 1 : 0);
        std::int64_t c1 = plan.offsets_first[static_cast<std::size_t>(key - 1)];
        std::int64_t c2 = plan.offsets_second[static_cast<std::size_t>(key - 1)];
        for (const double x : a) c1 += key_of(x) == key && x <= v;
        for (const double x : b) c2 += key_of(x) == key && x <= v;
        const std::int64_t k = c1 * n2 - c2 * n1;
        const double d =
            static_cast<double>(c1) / static_cast<double>(n1) - static_cast<double>(c2) / static_cast<double>(n2);
        if (!inner) inner = KsExtremes{k, k, d, d};
        inner->largest_k = std::max(inner->largest_k, k);
        inner->smallest_k = std::min(inner->smallest_k, k);
        inner->largest_d = std::max(inner->largest_d, d);
        inner->smallest_d = std::min(inner->smallest_d, d);
      }
    }
  }
  // The driver's ordering finds the same extremes as the running counts, in any row order.
  std::reverse(features.begin(), features.end());
  std::reverse(keys.begin(), keys.end());
  std::reverse(values.begin(), values.end());
  std::reverse(firsts.begin(), firsts.end());
  std::reverse(seconds.begin(), seconds.end());
  const std::vector<std::optional<KsExtremes>> ordered =
      ks_listed_extremes({features, keys, values, firsts, seconds}, plan);
  EXPECT_EQ(ordered.size(), 1U);
  EXPECT_EQ(ordered[0].has_value(), inner.has_value());
  if (inner && ordered[0]) {
    EXPECT_EQ(ordered[0]->largest_k, inner->largest_k);
    EXPECT_EQ(ordered[0]->smallest_k, inner->smallest_k);
    EXPECT_EQ(ordered[0]->largest_d, inner->largest_d);
    EXPECT_EQ(ordered[0]->smallest_d, inner->smallest_d);
  }
  std::int64_t listed_values = 0;
  for (const std::int64_t key : keys) listed_values += key > 0;
  EXPECT_EQ(plan.listed_values, listed_values);
  return ks_statistic_from_extremes(n1, n2, merged_ks_extremes(plan.narrowed[0], inner));
}

TEST(KsBatchPlan, StatisticMatchesBruteForce) {
  struct Case {
    const char* name;
    std::vector<double> first, second;
  };
  std::vector<double> wide, shifted;
  for (int i = 0; i < 3000; ++i) {
    wide.push_back(std::sin(i * 0.37) * 50.0);
    shifted.push_back(std::cos(i * 0.11) * 40.0 + 5.0 + (i % 7));
  }
  const std::vector<Case> cases = {
      {"small", {1.0, 2.0, 3.0, 4.0, 5.0}, {2.5, 3.5, 10.0}},
      {"ties", {1.0, 1.0, 1.0, 2.0, 2.0}, {1.0, 2.0, 2.0, 2.0}},
      {"one value", {7.0, 7.0}, {7.0}},
      {"many", wide, shifted},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(statistic_through_plan(c.first, c.second), brute_force_statistic(c.first, c.second), 1e-12) << c.name;
  }
}

TEST(KsBatchPlan, EmptySampleIsNotKept) {
  std::vector<KsPassOne> passes{KsPassOne(4, 0)};
  passes[0].add(1, -1, 3, 0);
  const std::vector<Bucketing> bucketings{Bucketing{0.0, 1.0, 4}};
  const KsBatchPlan plan = plan_ks_batch(passes, bucketings);
  EXPECT_TRUE(plan.kept.empty());
  EXPECT_TRUE(plan.listed.empty());
}

TEST(KsBatchPlan, LeftOutFeaturesListNoCellAndCountNoValue) {
  // Two features whose samples interleave, so that both list cells; the first is left out.
  const Bucketing bucketing{0.0, 1.0, 64};
  std::vector<KsPassOne> passes{KsPassOne(64, 0), KsPassOne(64, 0)};
  for (std::int64_t b = 0; b < 64; ++b) {
    passes[0].add(b, -1, 3 + b % 5, 4 + (b * 7) % 3);
    passes[1].add(b, -1, 2 + (b * 3) % 4, 2 + b % 3);
  }
  const std::vector<Bucketing> bucketings{bucketing, bucketing};
  KsBatchPlan plan = plan_ks_batch(passes, bucketings);
  ASSERT_EQ(plan.listed.size(), 2U);
  ASSERT_EQ(plan.listed_values, plan.listed[0].values + plan.listed[1].values);
  const KsListed kept = plan.listed[1];
  const std::vector<std::int64_t> offsets = plan.offsets_first;
  ks_leave_out_listed(plan, {true, false});
  ASSERT_EQ(plan.listed.size(), 1U);
  EXPECT_EQ(plan.listed[0].at, kept.at);
  EXPECT_EQ(plan.listed[0].keys, kept.keys);
  EXPECT_EQ(plan.listed_values, kept.values);
  // The kept feature's keys still point at its offsets; both features stay narrowed.
  EXPECT_EQ(plan.offsets_first, offsets);
  EXPECT_EQ(plan.narrowed.size(), 2U);
  ks_leave_out_listed(plan, {false, true});
  EXPECT_TRUE(plan.listed.empty());
  EXPECT_EQ(plan.listed_values, 0);
}

TEST(KsBatchPlan, Bucketing) {
  EXPECT_FALSE(ks_bucketing(-kInf, 1.0, 100));
  EXPECT_FALSE(ks_bucketing(0.0, kNaN, 100));
  const Bucketing single = *ks_bucketing(3.0, 3.0, 100);
  EXPECT_EQ(single.count, 1);
  EXPECT_EQ(single.width, 0.0);
  const Bucketing spread = *ks_bucketing(0.0, 2048.0, 100);
  EXPECT_EQ(spread.count, 1024);
  EXPECT_EQ(spread.width, 2.0);
  EXPECT_EQ(ks_bucket_total(32 * 5000), 5000);
  // 10^6 rows a side: a first pass's keys fit the fast hash map of Spark's partial aggregate.
  EXPECT_EQ(ks_bucket_total(2'000'000), 62'500);
  EXPECT_EQ(ks_bucket_total(std::int64_t{1} << 40), 131072);
}

TEST(KsBatchPlan, CellShift) {
  EXPECT_EQ(ks_cell_shift(1), 0);
  EXPECT_EQ(ks_cell_shift(kMostKsCells), 0);
  EXPECT_EQ(ks_cell_shift(kMostKsCells + 1), 1);
  EXPECT_EQ(ks_cell_shift(131072), 3);
}

TEST(KsBatchPlan, PassOneCountsSharedBucketsInRangeOnly) {
  KsPassOne pass(3, 3);  // three breakpoints: two shared buckets
  pass.add(0, 0, 2, 1);
  pass.add(2, 1, 0, 4);
  pass.add(1, -1, 5, 0);
  pass.add(1, 2, 1, 1);  // past the last shared bucket: -inf beyond the breakpoints
  pass.add(0, 5, 0, 2);  // a finite value above the last breakpoint
  pass.add(0, 6, 7, 7);  // past every slot
  EXPECT_EQ(pass.first, (std::vector<std::int64_t>{9, 6, 0}));
  EXPECT_EQ(pass.second, (std::vector<std::int64_t>{10, 1, 4}));
  EXPECT_EQ(pass.shared_first, (std::vector<std::int64_t>{2, 0}));
  EXPECT_EQ(pass.shared_second, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(pass.beyond_first, (std::array<std::int64_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(pass.beyond_second, (std::array<std::int64_t, 4>{1, 0, 0, 2}));
  EXPECT_TRUE(KsPassOne(2, 1).shared_first.empty());
}

TEST(KsBatchPlan, RangesKeepAscendingCutsAndTestedFeatures) {
  KsRanges ranges(3);
  ranges.add_summary(0, 4, 5, std::vector<double>{1.0, 1.0, kNaN, 3.0, 2.0, 4.0});
  ranges.add_summary(2, 0, 7, std::vector<double>{});
  EXPECT_EQ(ranges.bounds[0], (std::vector<double>{1.0, 3.0, 4.0}));
  EXPECT_EQ(ranges.tested(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(ranges.stride(), 4U);
  EXPECT_EQ(KsRanges(2).stride(), 1U);
}

TEST(KsBatchPlan, CountsBelowPerFeature) {
  const std::vector<std::int64_t> totals{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ks_counts_below(totals, 2, 3), (std::vector<std::int64_t>{0, 1, 3, 0, 4, 9}));
}

// The p-value is the in-memory test's for the same values, here scipy.stats.ks_2samp's (exact up to
// 10,000 values a side): 40 and 40 values at D = 0.3 lie on either side of 0.05 under the exact
// distribution (0.0541) and the limit formula with its small-sample correction (0.0431).
TEST(KsBatchPlan, PValueOfTheExtremesIsTheInMemoryTests) {
  struct Case {
    std::int64_t n1, n2;
    KsExtremes extremes;
    double p_value;
  };
  const Case cases[] = {
      {40, 40, {12 * 40, 0, 0.3, 0.0}, 0.054141077480362725},
      {4, 2, {4, -2, 0.5, -0.25}, 0.9333333333333332},
      {3, 3, {0, 0, 0.0, 0.0}, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ks_pvalue_from_extremes(c.n1, c.n2, c.extremes), c.p_value, 1e-12) << c.n1 << " " << c.n2;
  }
}

TEST(KsBatchPlan, ListedSpanRunsFromTheFirstListedCellToTheLast) {
  const std::vector<std::pair<std::vector<std::int64_t>, KsListedSpan>> cases = {
      {{0, 1, 2, 0, 0, 3, 0, 0}, {1, {1, 2, 0, 0, 3}}},
      {{4, 0, 5}, {0, {4, 0, 5}}},
      {{0, 0, 0, 7}, {3, {7}}},
      {{0, 0}, {0, {}}},
  };
  for (const auto& [keys, expected] : cases) {
    const KsListedSpan span = ks_listed_span(keys);
    EXPECT_EQ(span.first_cell, expected.first_cell);
    EXPECT_EQ(span.keys, expected.keys);
  }
}

TEST(KsBatchPlan, KeyRunsGiveEveryListedCellItsKey) {
  using Runs = std::vector<KsKeyRun>;
  const std::vector<std::pair<std::vector<std::int64_t>, Runs>> cases = {
      {{0, 1, 2, 0, 0, 3, 0, 0}, {{1, 2, 1}, {5, 5, 3}}},
      {{4, 5, 6}, {{0, 2, 4}}},
      // Adjacent cells whose keys do not follow each other are runs of their own.
      {{7, 9, 10, 0, 11}, {{0, 0, 7}, {1, 2, 9}, {4, 4, 11}}},
      {{0, 0, 0, 7}, {{3, 3, 7}}},
      {{0, 0}, {}},
      {{}, {}},
  };
  for (const auto& [keys, expected] : cases) {
    const std::vector<KsKeyRun> runs = ks_key_runs(keys);
    EXPECT_EQ(runs, expected);
    // Read back through the runs, every cell has its key, and a cell outside them none.
    std::vector<std::int64_t> read(keys.size(), 0);
    for (const KsKeyRun& run : runs) {
      for (std::int64_t cell = run.first_cell; cell <= run.last_cell; ++cell) {
        read[static_cast<std::size_t>(cell)] = run.first_key + (cell - run.first_cell);
      }
    }
    EXPECT_EQ(read, keys);
  }
}

TEST(KsBatchPlan, ListedExtremesReadTiesAtTheirLastValueAndNaNAboveAll) {
  KsBatchPlan plan;
  plan.narrowed.resize(2);
  plan.offsets_first = {2};
  plan.offsets_second = {1};
  plan.sizes_first = {5};
  plan.sizes_second = {4};
  // Feature 0's cell 1: 0.0 and -0.0 tie, then 1.0 in both samples, then NaN; a row of an
  // unknown key and one of an unknown feature are left out; feature 1 has no value.
  const std::vector<std::int64_t> features = {0, 0, 0, 0, 0, 0, 5};
  const std::vector<std::int64_t> keys = {1, 1, 1, 1, 1, 2, 1};
  const std::vector<double> values = {1.0, kNaN, 0.0, -0.0, 1.0, 0.5, 0.5};
  const std::vector<std::int64_t> firsts = {1, 1, 1, 0, 0, 1, 1};
  const std::vector<std::int64_t> seconds = {0, 0, 0, 1, 1, 0, 0};
  const auto found = ks_listed_extremes({features, keys, values, firsts, seconds}, plan);
  ASSERT_EQ(found.size(), 2U);
  ASSERT_TRUE(found[0].has_value());
  EXPECT_FALSE(found[1].has_value());
  // Running counts (c1, c2) after each distinct value: (3, 2), (4, 3), (5, 3).
  const auto d = [](double c1, double c2) { return c1 / 5.0 - c2 / 4.0; };
  EXPECT_EQ(found[0]->largest_k, 5 * 4 - 3 * 5);
  EXPECT_EQ(found[0]->smallest_k, 4 * 4 - 3 * 5);
  EXPECT_EQ(found[0]->largest_d, d(5, 3));
  EXPECT_EQ(found[0]->smallest_d, d(4, 3));
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
