#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "spark/calculation_handlers/column_aggregates.hpp"
#include "spark/calculation_handlers/data_quality_plans.hpp"
#include "spark/calculation_handlers/outlier_peers_plans.hpp"
#include "spark/calculation_handlers/drift_batch_plans.hpp"
#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/histogram_edges.hpp"
#include "spark/calculation_handlers/ks_batch_exprs.hpp"
#include "spark/plans/sql_text.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Row;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Row ints(std::initializer_list<std::int64_t> values) {
  Row row;
  for (const std::int64_t value : values) row.push_back(Cell::whole(value));
  return row;
}

TEST(ColumnAggregates, ReadsBucketRowsAsEachSamplesHistogramCounts) {
  const std::vector<double> edges = {0.0, 1.0, 2.0, 3.0};
  // (sample, bucket, rows, present): the null bucket holds the values outside the edges and the
  // missing ones.
  std::vector<Row> rows = {ints({0, 2, 4, 4}),
                           ints({1, 2, 6, 6}),
                           ints({0, 0, 1, 1}),
                           {Cell::whole(0), Cell::null(), Cell::whole(5), Cell::whole(3)},
                           ints({1, 1, 2, 2})};
  const std::vector<BucketCounts> counted = bucket_counts_from(rows, edges, 2);
  ASSERT_EQ(counted.size(), 2U);
  EXPECT_EQ(counted[0].counts, (std::vector<std::int64_t>{1, 0, 4}));
  EXPECT_EQ(counted[0].present, 8);
  EXPECT_EQ(counted[1].counts, (std::vector<std::int64_t>{0, 2, 6}));
  EXPECT_EQ(counted[1].present, 8);
  EXPECT_TRUE(bucket_counts_from(rows, std::vector<double>{1.0}, 2)[0].counts.empty());
  const SampleColumnInput x[] = {{0, "x", "double"}};
  EXPECT_FALSE(bucket_counts_plan(x, std::vector<double>{1.0}).has_value());
}

TEST(ColumnAggregates, ReadsTheSlotsBeyondTheEdges) {
  const std::vector<double> edges = {0.0, 1.0, 2.0};
  // Buckets 2 to 5 are the slots beyond the edges: -inf, +inf, finite below, finite above.
  const std::vector<Row> rows = {ints({0, 0, 2, 2}), ints({0, 2, 1, 1}), ints({0, 3, 3, 3}), ints({1, 5, 4, 4}),
                                 ints({1, 6, 9, 9})};
  const std::vector<BucketCounts> counted = bucket_counts_from(rows, edges, 2);
  EXPECT_EQ(counted[0].counts, (std::vector<std::int64_t>{2, 0}));
  EXPECT_EQ(counted[0].beyond, (std::array<std::int64_t, 4>{1, 3, 0, 0}));
  EXPECT_EQ(counted[0].present, 6);
  EXPECT_EQ(counted[1].beyond, (std::array<std::int64_t, 4>{0, 0, 0, 4}));
  EXPECT_EQ(counted[1].present, 13);  // a bucket past every slot is counted among the present only
}

// The infinities of samples binned together go to an outer bucket where no finite value of any
// of them lies beyond that edge, as the in-memory histogram counts them.
TEST(ColumnAggregates, PlacesTheInfinitiesAsTheOneRuleDecides) {
  struct Case {
    std::array<std::int64_t, 4> first, second;  // per slot: -inf, +inf, finite below, finite above
    std::vector<std::int64_t> first_counts, second_counts;
  };
  const Case cases[] = {
      {{1, 2, 0, 0}, {0, 1, 0, 0}, {2, 3}, {0, 2}},  // nothing finite beyond: both outer buckets
      {{1, 2, 0, 5}, {0, 1, 0, 0}, {2, 1}, {0, 1}},  // a finite value above: +inf in no bucket
      {{1, 2, 0, 0}, {3, 1, 1, 0}, {1, 3}, {0, 2}},  // the other sample's finite value below
      {{1, 2, 4, 4}, {3, 1, 0, 0}, {1, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    BucketCounts first{{1, 1}, 10, c.first};
    BucketCounts second{{0, 1}, 10, c.second};
    BucketCounts* const both[] = {&first, &second};
    place_outer_infinities(both);
    EXPECT_EQ(first.counts, c.first_counts);
    EXPECT_EQ(second.counts, c.second_counts);
    EXPECT_EQ(first.beyond, (std::array<std::int64_t, 4>{}));
  }
  BucketCounts none{{}, 0, {1, 1, 0, 0}};
  BucketCounts* const alone[] = {&none};
  place_outer_infinities(alone);
  EXPECT_TRUE(none.counts.empty());
}

TEST(ColumnAggregates, CountsEverySampleInOneGroupingOverTheirUnion) {
  const SampleColumnInput samples[] = {{0, "value", "double"}, {1, "value", "bigint"}};
  const std::vector<double> edges = {0.0, 1.0, 2.0};
  const auto counts = bucket_counts_plan(samples, edges);
  ASSERT_TRUE(counts.has_value());
  // One grouping (one job) whose input is the union of both samples' tagged rows.
  ASSERT_EQ(counts->kind, Expr::Kind::kMethod);
  EXPECT_EQ(counts->method, plans::Method::kAgg);
  const Expr& grouped = counts->args.front();
  EXPECT_EQ(grouped.method, plans::Method::kGroupBy);
  EXPECT_EQ(grouped.args.front().method, plans::Method::kUnion);
  const Expr summary = summary_plan(samples);
  EXPECT_EQ(summary.method, plans::Method::kAgg);
  EXPECT_EQ(summary.args.front().method, plans::Method::kUnion);
  EXPECT_EQ(summary.args.size(), 1U + 4U * 2U);
}

TEST(KsOrderedSummary, ReadsEachSamplesRowsThenEachFeaturesPresentValuesAndExtremes) {
  // Two features: the second has no present value in the comparison sample.
  const Row row = {Cell::whole(10),     Cell::whole(9),  Cell::real(18628.0), Cell::real(18900.0), Cell::whole(7),
                   Cell::real(-3.5),    Cell::real(4.0), Cell::whole(6),      Cell::whole(6),      Cell::real(18630.0),
                   Cell::real(18950.0), Cell::whole(0),  Cell::null(),        Cell::null()};
  const auto samples = ks_ordered_summary_from(row, 2);
  EXPECT_EQ(samples[0].rows, 10);
  EXPECT_EQ(samples[0].present, (std::vector<std::int64_t>{9, 7}));
  EXPECT_EQ(samples[0].low, (std::vector<double>{18628.0, -3.5}));
  EXPECT_EQ(samples[0].high, (std::vector<double>{18900.0, 4.0}));
  EXPECT_EQ(samples[1].rows, 6);
  EXPECT_EQ(samples[1].present, (std::vector<std::int64_t>{6, 0}));
  EXPECT_EQ(samples[1].low[0], 18630.0);
  EXPECT_TRUE(std::isnan(samples[1].low[1]) && std::isnan(samples[1].high[1]));
}

TEST(ColumnAggregates, ReadsSummariesAndMergesExtremes) {
  const std::vector<ColumnSummary> summaries =
      summaries_from({Cell::whole(10), Cell::whole(7), Cell::null(), Cell::real(2.5), Cell::whole(3), Cell::whole(0),
                      Cell::null(), Cell::null()},
                     2);
  ASSERT_EQ(summaries.size(), 2U);
  const ColumnSummary& summary = summaries[0];
  EXPECT_EQ(summaries[1].rows, 3);
  EXPECT_EQ(summaries[1].present, 0);
  EXPECT_EQ(summary.rows, 10);
  EXPECT_EQ(summary.present, 7);
  EXPECT_TRUE(std::isnan(summary.low));
  EXPECT_EQ(summary.high, 2.5);
  EXPECT_EQ(merged_low(kNaN, 3.0), 3.0);
  EXPECT_EQ(merged_low(1.0, 3.0), 1.0);
  EXPECT_EQ(merged_high(4.0, kNaN), 4.0);
  EXPECT_TRUE(std::isnan(merged_high(kNaN, kNaN)));
  EXPECT_EQ(shares_of(std::vector<std::int64_t>{1, 3}, 4), (std::vector<double>{0.25, 0.75}));
  EXPECT_TRUE(shares_of(std::vector<std::int64_t>{1, 3}, 0).empty());
  EXPECT_EQ(missing_count_from(std::nullopt), 0);
  EXPECT_EQ(missing_count_from(ints({6})), 6);
}

TEST(DataQualityPlans, ReadsMissingSharesAndSparsity) {
  const Row row = ints({4, 1, 0, 2});
  EXPECT_EQ(missing_fractions(row, 3), (std::vector<double>{0.25, 0.0, 0.5}));
  EXPECT_DOUBLE_EQ(sparsity_from(row, 3), 3.0 / 12.0);
}

TEST(DataQualityPlans, CountsOutliersOnlyOfColumnsWithAnExtremeBeyondTheLimit) {
  const std::vector<TypedColumn> columns = {{"a", "double"}, {"b", "long"}, {"c", "string"}, {"d", "double"}};
  // (count, mean, population deviation, smallest, largest) per column: b is constant, c has no value,
  // d's extremes lie 1.5 and 2 deviations from its mean, a's largest 2.5.
  const Row moments = {Cell::whole(5), Cell::real(1.0), Cell::real(2.0), Cell::real(-2.0), Cell::real(6.0),
                       Cell::whole(5), Cell::real(3.0), Cell::real(0.0), Cell::real(3.0),  Cell::real(3.0),
                       Cell::whole(0), Cell::null(),    Cell::null(),    Cell::null(),     Cell::null(),
                       Cell::whole(5), Cell::real(1.0), Cell::real(2.0), Cell::real(-2.0), Cell::real(5.0)};
  // Below 3 the values beyond the threshold are counted and nothing more is asked; a column whose
  // extremes are within it holds none beyond it, and no job counts them.
  const OutlierCounting counting = outliers_plan(columns, moments, 2.0);
  EXPECT_EQ(counting.measured, (std::vector<bool>{true, false, false, false}));
  ASSERT_TRUE(counting.plan.has_value());
  const std::vector<BeyondLimit> beyond = beyond_limit(counting, ints({2}));
  const PeersJudgement judgement = peers_plan(columns, counting, beyond);
  EXPECT_FALSE(judgement.plan.has_value());
  EXPECT_EQ(outlier_counts(counting, beyond, judgement, {}, {}), (std::vector<std::int64_t>{2, 0, 0, 0}));
  EXPECT_FALSE(outliers_plan({columns[3]}, Row(moments.begin() + 15, moments.end()), 2.0).plan.has_value());
  // Either extreme beyond the limit asks for the column's count, at 3 as below it.
  for (const double threshold : {2.0, 3.0}) {
    const Row wide = {Cell::whole(5), Cell::real(1.0), Cell::real(2.0), Cell::real(-12.0), Cell::real(3.0)};
    EXPECT_TRUE(outliers_plan({columns[3]}, wide, threshold).plan.has_value()) << threshold;
  }
  const OutlierCounting none = outliers_plan(
      {columns[1]}, {Cell::whole(5), Cell::real(3.0), Cell::real(0.0), Cell::real(3.0), Cell::real(3.0)}, 3.0);
  EXPECT_FALSE(none.plan.has_value());
}

TEST(DriftSidePlans, ReadsEverySideOfANodeFromTaggedRows) {
  // Rows (dataset, side, rows, present, low, high); a side without a row in a dataset holds
  // no rows and no extremes there, as an aggregate over no rows answers.
  const std::vector<Row> rows = {
      {Cell::whole(0), Cell::whole(1), Cell::whole(4), Cell::whole(3), Cell::real(1.5), Cell::real(7.0)},
      {Cell::whole(1), Cell::whole(0), Cell::whole(2), Cell::whole(0), Cell(), Cell()},
      {Cell::whole(1), Cell::whole(2), Cell::whole(6), Cell::whole(6), Cell::real(-2.0), Cell::real(2.0)}};
  const auto summaries = node_summaries_from(rows, 2, 3);
  ASSERT_EQ(summaries.size(), 2u);
  ASSERT_EQ(summaries[0].size(), 3u);
  EXPECT_EQ(summaries[0][0].rows, 0);
  EXPECT_TRUE(std::isnan(summaries[0][0].low) && std::isnan(summaries[0][0].high));
  EXPECT_EQ(summaries[0][1].rows, 4);
  EXPECT_EQ(summaries[0][1].present, 3);
  EXPECT_EQ(summaries[0][1].low, 1.5);
  EXPECT_EQ(summaries[0][1].high, 7.0);
  EXPECT_EQ(summaries[1][0].rows, 2);
  EXPECT_EQ(summaries[1][0].present, 0);
  EXPECT_TRUE(std::isnan(summaries[1][0].low));
  EXPECT_EQ(summaries[1][1].rows, 0);
  EXPECT_EQ(summaries[1][2].low, -2.0);
}

TEST(DriftSidePlans, MeasuresSidesWithRowsOnBothDatasets) {
  const std::vector<SideSummary> base = {{10, 10, 0.0, 4.0}, {0, 0, kNaN, kNaN}, {5, 0, kNaN, kNaN}};
  const std::vector<SideSummary> comparison = {{8, 8, 1.0, 6.0}, {3, 3, 1.0, 2.0}, {5, 5, 2.0, 3.0}};
  const SideEdges edges = side_edges(base, comparison, 3);
  EXPECT_EQ(edges.measured, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(edges.edges[0], core::calculation_handlers::equal_width_edges(3, 0.0, 6.0));
  // Pass two counts the sides with present values only: the third side of the base has none.
  // Its rows are tagged with their dataset (0 the base, 1 the comparison).
  const std::vector<std::vector<SideSummary>> both = {base, comparison};
  std::vector<Row> rows = {ints({0, 0, 0, 5}), ints({1, 0, 1, 8}), ints({0, 0, 2, 5}), ints({0, 2, 1, 9}),
                           ints({1, 2, 2, 5})};
  const auto counts = node_counts_from(rows, both, edges);
  ASSERT_EQ(counts.size(), 2u);
  const auto& base_counts = counts[0];
  const auto& comparison_counts = counts[1];
  EXPECT_EQ(base_counts[0], (std::vector<std::int64_t>{5, 0, 5}));
  EXPECT_TRUE(base_counts[1].empty());
  EXPECT_TRUE(base_counts[2].empty());
  EXPECT_EQ(comparison_counts[0], (std::vector<std::int64_t>{0, 8, 0}));
  const std::vector<SideShares> shares = side_shares(base, comparison, edges, base_counts, comparison_counts);
  EXPECT_EQ(shares[0].base_shares, (std::vector<double>{0.5, 0.0, 0.5}));
  EXPECT_EQ(shares[0].comparison_shares, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_FALSE(shares[1].measured);
  EXPECT_EQ(shares[1].comparison_rows, 3);
  EXPECT_TRUE(shares[2].measured);
  EXPECT_TRUE(shares[2].base_shares.empty());
  EXPECT_EQ(shares[2].comparison_shares, (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(condition_counts_from(ints({3, 0}), 2), (std::vector<std::int64_t>{3, 0}));
  // Per condition its rows, then its right predictions; a condition without rows has none.
  const std::vector<ConditionHits> hits = condition_hits_from(ints({5, 3, 0, 0}), 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].rows, 5);
  EXPECT_EQ(hits[0].hits, 3);
  EXPECT_EQ(hits[1].rows, 0);
  EXPECT_EQ(hits[1].hits, 0);
}

TEST(KsBatchExprs, ReadsRangeSummariesTotalsAndExtremes) {
  // (f, n1, n2, cuts): feature 1 has an empty second sample and is not tested.
  std::vector<Row> summaries = {
      {Cell::whole(0), Cell::whole(4), Cell::whole(3), Cell::listed({Cell::real(1.0), Cell::real(1.0), Cell::null()})},
      {Cell::whole(1), Cell::whole(2), Cell::null(), Cell::listed({Cell::real(5.0)})}};
  const KsRanges ranges = ks_ranges_from(summaries, 2, 4);
  EXPECT_EQ(ranges.first_sizes, (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(ranges.second_sizes, (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(ranges.bounds[0], (std::vector<double>{1.0}));
  EXPECT_EQ(ranges.tested(), (std::vector<std::int64_t>{0}));
  std::vector<Row> totals = {ints({0, 0, 1, 2}), ints({0, 1, 3, 1})};
  const KsCountsBelow below = ks_counts_below_from(totals, 2, ranges.stride());
  EXPECT_EQ(below.first, (std::vector<std::int64_t>{0, 1, 0, 0}));
  EXPECT_EQ(below.second, (std::vector<std::int64_t>{0, 2, 0, 0}));
  std::vector<Row> found = {{Cell::whole(0), Cell::whole(5), Cell::whole(-2), Cell::real(0.5), Cell::real(-0.25)}};
  const std::vector<KsFound> read = ks_found_from(found);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].extremes.largest_k, 5);
  EXPECT_EQ(read[0].extremes.smallest_d, -0.25);
}

TEST(KsBatchExprs, ReadsPassOneColumnsOfEveryFeature) {
  // Feature 0: 4 buckets, 3 shared breakpoints (two shared buckets and the four slots beyond
  // them: stride 7); feature 1: 2 buckets, none shared.
  std::vector<KsColumn> features(2);
  features[0].share_edges = {0.0, 1.0, 2.0};
  const std::vector<Bucketing> bucketings = {{0.0, 1.0, 4}, {0.0, 1.0, 2}};
  constexpr std::int64_t s = 7;
  ASSERT_EQ(ks_pass_one_stride(features), s);
  // (f, k = b * 7 + p + 1, s1, s2); the last two rows name no feature or bucket and are skipped.
  // The fourth row is +inf beyond the breakpoints (p = 2 + kAboveInfinite).
  const std::vector<std::int64_t> f = {0, 0, 0, 0, 1, 1, 2, 0};
  const std::vector<std::int64_t> k = {0 * s + 0, 3 * s + 2, 2 * s + 1, 3 * s + 2 + 1 + 1,
                                       1 * s + 0, 0 * s + 0, 0,         4 * s};
  const std::vector<std::int64_t> s1 = {2, 1, 0, 3, 5, 1, 9, 9};
  const std::vector<std::int64_t> s2 = {0, 4, 1, 0, 0, 2, 9, 9};
  const std::vector<KsPassOne> counted = ks_pass_ones_from({f, k, s1, s2}, features, bucketings);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].first, (std::vector<std::int64_t>{2, 0, 0, 4}));
  EXPECT_EQ(counted[0].second, (std::vector<std::int64_t>{0, 0, 1, 4}));
  EXPECT_EQ(counted[0].shared_first, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(counted[0].shared_second, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(counted[0].beyond_first, (std::array<std::int64_t, 4>{0, 3, 0, 0}));
  EXPECT_EQ(counted[1].first, (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(counted[1].second, (std::vector<std::int64_t>{2, 0}));
  EXPECT_TRUE(counted[1].shared_first.empty());
  const std::vector<KsPassOne> empty = ks_pass_ones_from({}, features, bucketings);
  EXPECT_EQ(empty[0].first, (std::vector<std::int64_t>(4, 0)));
}

TEST(KsBatchExprs, ComparesNumbersWithBooleansAndDatesWithTimes) {
  const std::vector<std::pair<std::string, OrderedKind>> cases = {
      {"double", OrderedKind::kNumbers},      {"long", OrderedKind::kNumbers}, {"decimal", OrderedKind::kNumbers},
      {"boolean", OrderedKind::kNumbers},     {"date", OrderedKind::kTimes},   {"timestamp", OrderedKind::kTimes},
      {"timestamp_ntz", OrderedKind::kTimes}, {"string", OrderedKind::kNone},  {"binary", OrderedKind::kNone},
      {"array", OrderedKind::kNone},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(ordered_kind(type), kind) << type;
}

TEST(DriftBatchPlans, ReadsSampleCountsAndGroupsColumnsByType) {
  // min, max per feature, count(1), present per feature, sum and variance per feature.
  const Row row = {Cell::whole(1), Cell::whole(5),   Cell::null(),    Cell::null(), Cell::whole(9), Cell::whole(8),
                   Cell::whole(0), Cell::real(28.0), Cell::real(2.0), Cell::null(), Cell::null()};
  const DriftSampleCounts counts = drift_counts_from(row, 2, true);
  EXPECT_EQ(counts.rows, 9);
  EXPECT_EQ(counts.present, (std::vector<std::int64_t>{8, 0}));
  ASSERT_EQ(counts.moments.size(), 2u);
  EXPECT_EQ(counts.moments[0].present, 8);
  EXPECT_EQ(counts.moments[0].low, 1.0);
  EXPECT_EQ(counts.moments[0].mean, 3.5);
  EXPECT_EQ(counts.moments[0].variance, 2.0);
  EXPECT_EQ(counts.moments[1].present, 0);
  EXPECT_TRUE(std::isnan(counts.moments[1].mean) && std::isnan(counts.moments[1].variance));
  const auto groups = by_type({"string", "int", "string"});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at("string"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(groups.at("int"), (std::vector<std::size_t>{1}));
  const std::vector<DriftColumn> columns = {{"a", "long", "long"}, {"b", "double", "long"}};
  // Per frame two aggregates a feature, the rows, one more a feature, then its sum and
  // variance, each over the value as a double (the mean is the sum over the present values, as
  // Spark's `avg` takes it).
  for (std::size_t frame = 0; frame < 2; ++frame) {
    const Expr statistics = drift_sample_statistics_plan(columns, frame, true);
    ASSERT_EQ(statistics.args.size(), 1u + 2 * 2 + 1 + 2 + 2 * 2);
    EXPECT_EQ(statistics.args.front().args.front().frame, frame);
    EXPECT_EQ(plans::sql_text(statistics.args[8]), std::optional<std::string>("sum(CAST(`v0` AS double))"));
    EXPECT_EQ(plans::sql_text(statistics.args[11]), std::optional<std::string>("var_pop(CAST(`v1` AS double))"));
    // Without the moments, where the aggregate has no room for them.
    EXPECT_EQ(drift_sample_statistics_plan(columns, frame, false).args.size(), 1u + 2 * 2 + 1 + 2);
  }
  EXPECT_TRUE(drift_counts_from(row, 2, false).moments.empty());
  // A deviation a feature over both frames. Each reads a column of its own, projected once a row:
  // its generated updates do not compute their input again (a coalesce of casts written into each
  // of them made the aggregate's code a fifth larger).
  const Expr deviations = drift_deviations_plan(columns);
  ASSERT_EQ(deviations.args.size(), 1u + 2);
  for (std::size_t i = 1; i < deviations.args.size(); ++i) {
    const Expr& deviation = deviations.args[i];
    EXPECT_EQ(deviation.name, "stddev");
    ASSERT_EQ(deviation.args.size(), 1u);
    EXPECT_EQ(deviation.args.front().kind, Expr::Kind::kField) << deviation.args.front().name;
  }
  // Seven buffer fields a feature with its moments, one for the rows, two for the hash's sum,
  // within Spark's 100 by default: 13 features hashed, 14 not.
  EXPECT_TRUE(moments_fit(13, true, 100));
  EXPECT_FALSE(moments_fit(14, true, 100));
  EXPECT_TRUE(moments_fit(14, false, 100));
  EXPECT_FALSE(moments_fit(15, false, 100));
  EXPECT_FALSE(moments_fit(1, false, -1));
}

// The sample deviation of both samples' values pooled, in two passes at extended precision.
std::optional<double> pooled_deviation(const std::vector<double>& first, const std::vector<double>& second) {
  std::vector<double> values = first;
  values.insert(values.end(), second.begin(), second.end());
  if (values.size() < 2) return std::nullopt;
  long double sum = 0.0L, squares = 0.0L;
  for (const double value : values) sum += value;
  const long double mean = sum / static_cast<long double>(values.size());
  for (const double value : values) squares += (value - mean) * (value - mean);
  return static_cast<double>(std::sqrt(squares / static_cast<long double>(values.size() - 1)));
}

SampleMoments moments_of(const std::vector<double>& values) {
  SampleMoments out;
  out.present = static_cast<std::int64_t>(values.size());
  if (values.empty()) return out;
  long double sum = 0.0L, squares = 0.0L;
  out.low = values.front();
  for (const double value : values) {
    sum += value;
    out.low = std::min(out.low, value);
  }
  const long double mean = sum / static_cast<long double>(values.size());
  for (const double value : values) squares += (value - mean) * (value - mean);
  out.mean = static_cast<double>(mean);
  out.variance = static_cast<double>(squares / static_cast<long double>(values.size()));
  return out;
}

TEST(DriftBatchPlans, MergesTheSamplesMomentsIntoTheirCombinedDeviation) {
  // The combined deviation of a feature follows from each frame's count, mean and variance, as
  // Spark merges its partial buffers: the pooled values' deviation to rounding, and exactly 0 for
  // one value repeated on both sides (a value whose mean is not exact, 0.1).
  std::vector<double> wide, shifted, far, far_shifted;
  for (int i = 0; i < 5000; ++i) {
    wide.push_back(50.0 + std::sin(i * 0.37) * 10.0);
    shifted.push_back(53.0 + std::cos(i * 0.11) * 4.0);
    far.push_back(1e6 + std::sin(i * 0.37) * 3.0);
    far_shifted.push_back(1e6 + 2.5 + std::cos(i * 0.11) * 0.5);
  }
  const std::vector<double> tenths(37, 0.1), more_tenths(11, 0.1), halves(5, 0.5);
  struct Case {
    const char* what;
    std::vector<double> first, second;
    std::optional<double> exactly;
  };
  const std::vector<Case> cases = {
      {"spread on both sides", wide, shifted, std::nullopt},
      {"spread far from 0", far, far_shifted, std::nullopt},
      {"one side empty", {}, wide, std::nullopt},
      {"one value a side", {1.0}, {4.0}, std::sqrt(4.5)},
      {"one value repeated on both", tenths, more_tenths, 0.0},
      {"two values repeated", tenths, halves, std::nullopt},
      {"the values 1, 2 and 3, 4", {1.0, 2.0}, {3.0, 4.0}, std::sqrt(5.0 / 3.0)},
  };
  for (const Case& c : cases) {
    const std::optional<double> merged = combined_deviation(moments_of(c.first), moments_of(c.second));
    const std::optional<double> reference = pooled_deviation(c.first, c.second);
    ASSERT_TRUE(merged && reference) << c.what;
    if (c.exactly) {
      EXPECT_EQ(*merged, *c.exactly) << c.what;
    } else {
      EXPECT_NEAR(*merged, *reference, 1e-12 * *reference) << c.what;
    }
  }
  // Left to Spark: fewer than two values in all, and moments that are not finite.
  EXPECT_FALSE(combined_deviation(moments_of({}), moments_of({})));
  EXPECT_FALSE(combined_deviation(moments_of({2.0}), moments_of({})));
  SampleMoments endless = moments_of({1.0, 2.0});
  endless.mean = std::numeric_limits<double>::infinity();
  endless.variance = kNaN;
  EXPECT_FALSE(combined_deviation(endless, moments_of({3.0, 4.0})));
}

TEST(DriftBatchPlans, GivesFramesOfTheSameTypesOneStatisticsPlanButForItsInput) {
  // Spark generates and compiles the code of a stage once for every plan of the same text: the
  // statistics of two frames of the same types differ in nothing but the frame they read.
  const std::vector<DriftColumn> same = {{"a", "long", "long"}, {"b", "double", "double"}};
  const Expr first = drift_sample_statistics_plan(same, 0, true);
  const Expr second = drift_sample_statistics_plan(same, 1, true);
  ASSERT_EQ(first.args.size(), second.args.size());
  for (std::size_t i = 1; i < first.args.size(); ++i) {
    EXPECT_EQ(plans::sql_text(first.args[i]), plans::sql_text(second.args[i])) << i;
    EXPECT_TRUE(plans::sql_text(first.args[i]).has_value()) << i;
  }
  const Expr& read_first = first.args.front();
  const Expr& read_second = second.args.front();
  ASSERT_EQ(read_first.args.size(), read_second.args.size());
  for (std::size_t i = 1; i < read_first.args.size(); ++i) {
    EXPECT_EQ(plans::named_sql_text(read_first.args[i]), plans::named_sql_text(read_second.args[i])) << i;
  }
  EXPECT_EQ(read_first.args.front().frame, 0u);
  EXPECT_EQ(read_second.args.front().frame, 1u);
}

TEST(DriftBatchPlans, HashesTheRowsInTheStatisticsReadAsTheLastCell) {
  // A dataset's build reads its rows once for its checksum and the statistics of its numeric
  // features: the hash of every column (in the frame's order) summed exactly as a decimal comes
  // last, after the cells the statistics alone give, which keep their places.
  const std::vector<DriftColumn> columns = {{"a", "long", "long"}, {"b", "double", "double"}};
  const Expr alone = drift_sample_statistics_plan(columns, 0, true);
  const Expr hashed = drift_sample_statistics_plan(columns, 0, true, {"b", "a", "c`d"});
  ASSERT_EQ(hashed.args.size(), alone.args.size() + 1);
  for (std::size_t i = 1; i < alone.args.size(); ++i) {
    EXPECT_EQ(plans::sql_text(hashed.args[i]), plans::sql_text(alone.args[i])) << i;
  }
  EXPECT_EQ(plans::sql_text(hashed.args.back()), std::optional<std::string>("sum(`h`)"));
  const Expr& read = hashed.args.front();
  ASSERT_EQ(read.args.size(), alone.args.front().args.size() + 1);
  EXPECT_EQ(plans::named_sql_text(read.args.back()),
            std::optional<std::string>("CAST(xxhash64(`b`, `a`, `c``d`) AS decimal(38,0)) AS `h`"));
}

// The frames a plan makes as PySpark builds it, each of which the JVM analyses when it is made (a
// grouping is not a frame until its aggregate).
std::size_t analysed_steps(const Expr& plan) {
  std::size_t steps = 0;
  if (plan.kind == Expr::Kind::kMethod && plan.method >= plans::Method::kSelect &&
      plan.method != plans::Method::kGroupBy) {
    ++steps;
  }
  for (const Expr& arg : plan.args) steps += analysed_steps(arg);
  return steps;
}

TEST(KsBatchExprs, BuildsEachPassInFewFrames) {
  // Each frame a pass builds is one analysis in the JVM, some tenths of a second each in a fresh
  // one: a first pass (a feature with evenly spaced shared breakpoints, over both frames) and a
  // second pass over two listed features are built in a few frames each.
  const KsColumn feature{{"x", "double", "double"}};
  // (The first pass's feature number is a frame of its own above the union.)
  EXPECT_EQ(analysed_steps(ks_pass_one_rehearsal(feature, false)), 8u);
  EXPECT_EQ(analysed_steps(ks_pass_one_rehearsal(feature, true)), 9u);
  EXPECT_EQ(analysed_steps(ks_pass_two_rehearsal({feature, {{"y", "long", "double"}}})), 8u);
}

// Whether `plan` calls the function `name` anywhere.
bool calls(const Expr& plan, const std::string& name) {
  if (plan.kind == Expr::Kind::kCall && plan.name == name) return true;
  return std::any_of(plan.args.begin(), plan.args.end(), [&](const Expr& arg) { return calls(arg, name); });
}

// How many times `plan` calls the function `name`.
std::size_t calls_of(const Expr& plan, const std::string& name) {
  std::size_t found = plan.kind == Expr::Kind::kCall && plan.name == name ? 1 : 0;
  for (const Expr& arg : plan.args) found += calls_of(arg, name);
  return found;
}

TEST(KsBatchExprs, SplitsTheSecondPassRowsInTheGeneratedCode) {
  // Most rows hold no listed value: the second pass builds a row's array of hits only where one
  // is listed and splits it without `array_compact`, whose lambda Spark evaluates outside the
  // generated code on every row.
  const Expr plan = ks_pass_two_rehearsal({KsColumn{{"x", "double", "double"}}, KsColumn{{"y", "long", "double"}}});
  EXPECT_TRUE(calls(plan, "inline"));
  EXPECT_FALSE(calls(plan, "array_compact"));
}

TEST(KsBatchExprs, FindsTheSecondPassKeysFromRunsOfCells) {
  // The listed cells of a run have consecutive keys: the key is the cell shifted, with no array
  // of keys (a plan's literal that each of the pass's tasks reads back) to look it up in.
  const Expr plan = ks_pass_two_rehearsal({KsColumn{{"x", "double", "double"}}, KsColumn{{"y", "long", "double"}}});
  EXPECT_FALSE(calls(plan, "element_at"));
  EXPECT_TRUE(calls(plan, "struct"));
  // Scattered cells, a run each, past the runs written out: their keys are looked up. The runs
  // written out are shared by all features of the pass (each frame's keys are one generated
  // method, which the JIT leaves interpreted past its size limit).
  const std::vector<Bucketing> bucketings(2, Bucketing{0.0, 1.0 / 1024.0, 1024});
  auto scattered_listed = [](std::size_t at, std::size_t runs) {
    KsListed listed{at, at, 0, std::vector<std::int64_t>(1024, 0)};
    for (std::size_t r = 0; r < runs; ++r) listed.keys[2 * r] = static_cast<std::int64_t>(r) + 1;
    return listed;
  };
  auto scattered_plan = [&](const std::vector<std::size_t>& runs) {
    KsBatchPlan scattered;
    std::size_t keys = 0;
    for (std::size_t at = 0; at < runs.size(); ++at) {
      scattered.kept.push_back(at);
      scattered.sizes_first.push_back(1);
      scattered.sizes_second.push_back(1);
      scattered.listed.push_back(scattered_listed(at, runs[at]));
      keys += runs[at];
    }
    scattered.offsets_first.assign(keys, 0);
    scattered.offsets_second.assign(keys, 0);
    return scattered;
  };
  const std::vector<KsColumn> one = {KsColumn{{"x", "double", "double"}}};
  const std::vector<KsColumn> two = {KsColumn{{"x", "double", "double"}}, KsColumn{{"y", "long", "double"}}};
  struct Case {
    std::vector<std::size_t> runs;
    std::size_t looked_up;  // features whose keys are looked up
  };
  const Case cases[] = {{{kMostWrittenKeyRuns}, 0},
                        {{kMostWrittenKeyRuns + 1}, 1},
                        {{kMostWrittenKeyRuns - 1, 1}, 0},
                        {{kMostWrittenKeyRuns - 1, 2}, 1},
                        {{kMostWrittenKeyRuns + 1, kMostWrittenKeyRuns}, 1},
                        {{kMostWrittenKeyRuns + 1, kMostWrittenKeyRuns + 1}, 2}};
  for (const Case& c : cases) {
    const Expr pass = ks_pass_two_values_plan(c.runs.size() == 1 ? one : two, bucketings, scattered_plan(c.runs));
    // A looked-up key is read in its test and as its value, in each of the two frames.
    EXPECT_EQ(calls_of(pass, "element_at"), 4 * c.looked_up) << c.runs.front() << ", " << c.runs.size();
  }
}

TEST(HistogramEdges, ChoosesTheEdgesAsTheInMemoryHandlerDoes) {
  const ColumnSummary first{10, 9, 0.0, 4.0}, second{6, 6, 1.0, 8.0}, empty{0, 0, kNaN, kNaN};
  namespace kernels = core::calculation_handlers;
  // Default bins over both samples' rows, equal widths between their extremes.
  const HistogramEdges bins = histogram_edges({std::nullopt, "bins", std::nullopt}, first, second);
  EXPECT_EQ(bins.edges, kernels::equal_width_edges(kernels::default_bucket_count(16), 0.0, 8.0));
  EXPECT_TRUE(summarized({std::nullopt, "bins", std::nullopt}));
  EXPECT_FALSE(summarized({4, "quantiles", std::nullopt}));
  EXPECT_TRUE(histogram_edges({std::nullopt, "bins", std::nullopt}, empty, empty).no_shares);
  const HistogramEdges quantiles = histogram_edges({4, "quantiles", std::nullopt}, {}, {});
  EXPECT_TRUE(quantiles.quantiles);
  EXPECT_EQ(quantiles.bins, 4);
  EXPECT_EQ(histogram_edges({3, "fixed", std::nullopt}, {}, {}).edges, kernels::percent_positions(3));
  const std::vector<double> given = {0.0, 1.0, 5.0};
  EXPECT_EQ(histogram_edges({std::nullopt, "bins", given}, {}, {}).edges, given);
  EXPECT_THROW(histogram_edges({0, "bins", std::nullopt}, first, second), common::InvalidArgument);
  EXPECT_THROW(histogram_edges({std::nullopt, "bins", std::vector<double>{2.0, 1.0}}, {}, {}), common::InvalidArgument);
  EXPECT_THROW(histogram_edges({3, "other", std::nullopt}, {}, {}), common::InvalidArgument);
  const std::vector<double> none = quantile_edges_from(Row{Cell::null()}, 2);
  ASSERT_EQ(none.size(), 3u);
  EXPECT_TRUE(std::isnan(none[0]));
  EXPECT_EQ(quantile_edges_from(Row{Cell::listed({Cell::real(1.0), Cell::real(2.0)})}, 1),
            (std::vector<double>{1.0, 2.0}));
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
