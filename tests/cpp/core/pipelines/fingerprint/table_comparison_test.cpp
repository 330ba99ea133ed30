/*
 * Checks how two tables are judged to be related and what is then reported. The shapes settle a
 * replica or a part; otherwise the features whose sums and means agree are counted, and the counts
 * separate a sample from a pivot. The relation supplies the default metrics to compare. Compared
 * metrics are finally planned as issues, gathered in one aggregate per pair. Row counts have a
 * looser test of their own, which allows for random splits.
 */
#include "core/pipelines/fingerprint/table_comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::pipelines::fingerprint {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TableComparison, ShapesDecideReplicaAndPartOnly) {
  struct Case {
    bool rows, columns;
    std::optional<TableRelation> relation;
  };
  // Equal rows decide nothing without equal columns, while equal columns alone make a part. An
  // empty result leaves the decision to the counts.
  const Case cases[] = {{true, true, TableRelation::kReplica},
                        {true, false, TableRelation::kPart},
                        {false, true, std::nullopt},
                        {false, false, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(relation_from_shapes(c.rows, c.columns), c.relation);
}

TEST(TableComparison, CountsSimilarSumsAndMeansWithinTheMargin) {
  // Means agree within 10% for all three; sums only for the first; two missing values agree.
  const std::vector<SumsAndMeans> features = {
      {{100.0, 95.0}, {1.0, 1.05}}, {{100.0, 40.0}, {2.0, 2.1}}, {{kNaN, 10.0}, {kNaN, kNaN}}};
  // 95 is 5% off 100 and passes, 40 is 60% off and fails. A NaN beside a number does not agree,
  // but the two NaN means do, which brings the means to 3.
  const SimilarCounts counts = count_similar(features, 0.9);
  EXPECT_EQ(counts.sums, 1);
  EXPECT_EQ(counts.means, 3);
  // More similar means than sums make a sample, as 3 against 1. Equal counts make a pivot, even
  // when both are 0.
  EXPECT_EQ(relation_from_counts(counts), TableRelation::kSample);
  EXPECT_EQ(relation_from_counts({2, 2}), TableRelation::kPivot);
  EXPECT_EQ(relation_from_counts({0, 0}), TableRelation::kPivot);
}

TEST(TableComparison, RowsAlikeWithinTheMarginOrAsTwoRandomHalvesDiffer) {
  struct Case {
    const char* what;
    double first, second, margin;
    bool alike;
  };
  const Case cases[] = {
      {"equal counts", 472, 472, 0.99, true},
      {"within the margin", 100, 95, 0.9, true},
      // Halves of 944 rows drawn row by row differ by about 31 rows (one standard error).
      {"halves of a table 3% apart", 457, 487, 0.99, true},
      {"halves beyond the chance of a random split", 400, 544, 0.99, false},
      {"a tenth of the rows", 1000, 100, 0.99, false},
      {"every other row of 40", 40, 20, 0.9, false},
  };
  // The standard error is the root of both counts together. 457 and 487 differ by 30 against about
  // 31, so chance explains it; 400 and 544 differ by 144, over four times as much. 40 and 20
  // differ by 20 against about 8.
  for (const Case& c : cases) EXPECT_EQ(rows_alike(c.first, c.second, c.margin), c.alike) << c.what;
}

TEST(TableComparison, DefaultMetricsFollowTheRelation) {
  EXPECT_EQ(relation_default_metrics(TableRelation::kPart), (std::vector<std::string>{"mean", "sum"}));
  EXPECT_EQ(relation_default_metrics(TableRelation::kSample), (std::vector<std::string>{"mean"}));
  EXPECT_TRUE(relation_default_metrics(TableRelation::kReplica).empty());
  EXPECT_TRUE(relation_default_metrics(TableRelation::kPivot).empty());
  EXPECT_STREQ(relation_member(TableRelation::kSample), "SAMPLE");
  EXPECT_STREQ(relation_member(TableRelation::kPivot), "PIVOT");
}

TEST(TableComparison, OneAggregatePerPairOpenedByItsFirstMetric) {
  const std::vector<ComparedMetric> metrics = {{0, true}, {1, false}, {0, false}, {2, true}, {1, false}};
  const ComparisonIssuePlan plan = plan_comparison_issues(metrics);
  ASSERT_EQ(plan.steps.size(), metrics.size());
  EXPECT_EQ(plan.aggregates, 3u);
  // Aggregates are numbered as their pairs first appear, here 0, 1, 0, 2, 1, and a repeated pair
  // returns to its earlier number without opening it again.
  const std::size_t aggregates[] = {0, 1, 0, 2, 1};
  const bool opens[] = {true, true, false, true, false};
  // An issue is found where the metric's flag is false, so this list is the inverse of the flags
  // above.
  const bool found[] = {false, true, true, false, true};
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    EXPECT_EQ(plan.steps[i].aggregate, aggregates[i]) << i;
    EXPECT_EQ(plan.steps[i].opens, opens[i]) << i;
    EXPECT_EQ(plan.steps[i].found, found[i]) << i;
  }
  EXPECT_EQ(plan_comparison_issues({}).aggregates, 0u);
}

TEST(TableComparison, LowersAsciiLettersOnly) {
  EXPECT_EQ(lower_ascii("REPLICA"), "replica");
  // The two bytes are a capital E with an acute accent in UTF-8 and must pass through unchanged,
  // as must the digit and the hyphen.
  EXPECT_EQ(lower_ascii("Part-2 \xc3\x89"), "part-2 \xc3\x89");
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
