/*
 * Exercises the path from measured rows to published tables: ranking rows inside each segment,
 * dropping small groups, cutting rows into columns and joining findings per segment. The builders
 * at the top make input rows by hand. Rows are mostly referred to by their position in the input
 * vector, so expected values such as {2, 0, 1} are indices into the case's own rows and change
 * when those rows are reordered. Several tests write a RankedOrder themselves so that they do not
 * depend on the ranking code, while the last one runs ranking and joining together through
 * ranked_tables.
 */
#include "core/pipelines/protected_stats_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fields not set here keep the defaults of FeatureRow. For `privileged` that default is NaN, which
// FeatureColumnsOfTheKeptRows checks. `feature` is an index into the test's list of names.
FeatureRow feature_row(std::int64_t segment, std::size_t feature, double value, bool issue = false,
                       std::int64_t volume = 10) {
  FeatureRow row;
  row.segment = segment;
  row.feature = feature;
  row.value = value;
  row.issue = issue;
  row.group_volume = volume;
  return row;
}

// The per-cell volumes stay at their default of zero, so `volume` need not equal their sum in
// these tests. The three verdicts map in order to sample_issue1, sample_issue2 and sample_issue3.
SamplingRow sampling_row(std::int64_t segment, std::int64_t volume, SampleVerdict issue1, SampleVerdict issue2,
                         SampleVerdict issue3) {
  SamplingRow row;
  row.segment = segment;
  row.group_volume = volume;
  row.verdicts = {issue1, issue2, issue3};
  return row;
}

// Takes the row by value so that it can wrap a sampling_row call inside an initialiser list.
SamplingRow by_chance(SamplingRow row) {
  row.missing_by_chance = true;
  return row;
}

SamplingRow small(SamplingRow row) {
  // This flag, not the volume, is what yields low_volume_group: a segment of volume 5 under a
  // threshold of 10 gets no such finding without it.
  row.low_volume_found = true;
  return row;
}

TEST(RankWithinSegments, OrdersBySegmentAndRankWithUnrankedLast) {
  struct Case {
    const char* name;
    std::vector<FeatureRow> rows;
    bool ascending;
    // `order` lists input positions in table order, while `ranks` is indexed by input position.
    // The two vectors must not be read side by side.
    std::vector<std::size_t> order;
    std::vector<double> ranks;
  };
  // Rank 1 goes to the largest value and ties share the mean of their ranks. In the first case
  // rows 1 and 3 tie at 0.1 in segment 0, so each gets (1 + 2) / 2 = 1.5. In the descending case,
  // values 1.0, NaN, 1.0 and 2.0 give ranks 2.5, NaN, 2.5 and 1.0, so the rows come out as 0, 2, 3
  // and then the unranked row 1.
  const Case cases[] = {
      {"ascending keeps ties in row order",
       {feature_row(1, 0, 0.5), feature_row(0, 0, 0.1), feature_row(1, 1, 0.9), feature_row(0, 1, 0.1)},
       true,
       {1, 3, 2, 0},
       {2.0, 1.5, 1.0, 1.5}},
      {"descending reverses segments and ranks but not ties",
       {feature_row(0, 0, 1.0), feature_row(0, 1, kNaN), feature_row(0, 2, 1.0), feature_row(0, 3, 2.0),
        feature_row(1, 0, kNaN), feature_row(1, 1, kNaN)},
       false,
       {4, 5, 0, 2, 3, 1},
       {2.5, kNaN, 2.5, 1.0, kNaN, kNaN}},
      {"NaN values sort last in an ascending table too",
       {feature_row(3, 0, kNaN), feature_row(3, 1, -1.0), feature_row(3, 2, 4.0)},
       true,
       {2, 1, 0},
       {kNaN, 2.0, 1.0}},
      {"an empty table", {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RankedOrder ranked = rank_within_segments(c.rows, c.ascending);
    EXPECT_EQ(ranked.order, c.order);
    // Ends the test on a size mismatch, since the loop below indexes both vectors.
    ASSERT_EQ(ranked.ranks.size(), c.ranks.size());
    for (std::size_t i = 0; i < c.ranks.size(); ++i) {
      // NaN compares unequal even to itself, so an unranked row needs its own check.
      if (std::isnan(c.ranks[i])) {
        EXPECT_TRUE(std::isnan(ranked.ranks[i])) << i;
      } else {
        // Exact comparison is sound because a mean of consecutive whole ranks is a whole or half
        // number, which a double holds exactly.
        EXPECT_EQ(ranked.ranks[i], c.ranks[i]) << i;
      }
    }
  }
}

TEST(RowsAtLeast, KeepsPublishedOrderAndIncludesTheBound) {
  const std::vector<std::int64_t> volumes = {5, 20, 10, 9};
  const std::vector<std::size_t> order = {3, 2, 1, 0};
  // Walking the order 3, 2, 1, 0 meets volumes 9, 10, 20 and 5. The bound of 10 keeps rows 2 and
  // 1, in that sequence.
  EXPECT_EQ(rows_at_least(volumes, order, 10.0), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(rows_at_least(volumes, order, 0.0), order);
  EXPECT_TRUE(rows_at_least(volumes, order, 20.5).empty());
}

// The findings of a table as "segment:issue[features]" texts, in table order.
std::vector<std::string> issue_texts(const IssueTables& tables, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const IssueRow& row : tables.issues) {
    // The issue is optional; "-" stands for the row of a segment that has none.
    std::string text = std::to_string(row.segment) + ":" + (row.issue ? *row.issue : "-");
    // Brackets appear whenever a feature list is present, so an empty list would read differently
    // from an absent one.
    if (row.features) {
      text += "[";
      for (std::size_t f : *row.features) text += names[f] + ";";
      text += "]";
    }
    out.push_back(text);
  }
  return out;
}

// Renders each summary row as "index:issue:feature:segments". The row's own index is printed
// rather than its position, because the index can have gaps.
std::vector<std::string> summary_texts(const IssueTables& tables, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const SummaryRow& row : tables.summary) {
    std::string text = std::to_string(row.index) + ":" + row.issue + ":";
    // `row.feature` is used as an index only for kFeature rows. The other two kinds keep separate
    // texts, "N/A" and "-", so that a mix-up between them shows.
    text += row.feature_kind == SummaryFeature::kFeature         ? names[row.feature]
            : row.feature_kind == SummaryFeature::kNotApplicable ? std::string("N/A")
                                                                 : std::string("-");
    text += ":";
    for (std::int64_t segment : row.segments) text += std::to_string(segment) + ";";
    out.push_back(text);
  }
  return out;
}

TEST(IssueTables, JoinsFindingsPerSegmentAndSummarisesThem) {
  using V = SampleVerdict;
  // Deliberately not alphabetical: "b" is feature 0 and "a" is feature 1, so sorting by index and
  // sorting by text give different results.
  const std::vector<std::string> names = {"b", "a", "c"};
  struct Case {
    const char* name;
    std::vector<SamplingRow> sampling;
    double group_threshold;
    std::vector<FeatureRow> proxy, correlation;
    std::vector<LimitedRow> limited;
    std::vector<std::string> issues, summary;
    // True in the case without segments and in the one whose summary holds only the low-volume and
    // missing-sample part. One segment without findings gives an empty summary but still false.
    bool range_index;
  };
  // The "-" row depends on the sampling verdicts alone: segment 1 of the second case has proxies
  // and still gets one, while a low, skewed or unexplained missing sample removes it. Two missing
  // verdicts of a segment give a single missing_sample row. Summary indices are counted with
  // no_volume_issue still in the sequence, which is why the second case jumps from 2 to 4. The
  // low-volume and missing-sample part is numbered again from 0, so in the chance case index 1
  // comes before index 0.
  const Case cases[] = {
      {"a segment without findings keeps a row of its own after its volume row",
       {sampling_row(4, 50, V::kNoIssue, V::kNoIssue, V::kNoIssue)},
       10,
       {feature_row(4, 0, 0.1)},
       {feature_row(4, 0, 0.1)},
       {},
       {"4:no_volume_issue", "4:-"},
       {},
       false},
      {"findings sort by segment then name; features keep the table's order; the summary sorts features by text",
       {sampling_row(3, 50, V::kNoIssue, V::kLowPrivSample, V::kSkewedPrivSample),
        sampling_row(1, 50, V::kNoIssue, V::kNoIssue, V::kNoIssue)},
       10,
       {feature_row(1, 0, 0.9, true), feature_row(1, 1, 0.8, true), feature_row(3, 2, 0.7, true)},
       {feature_row(3, 0, 0.5, true), feature_row(3, 1, 0.5, false)},
       {{3, 0.4, true}, {1, 0.1, false}},
       {"1:no_volume_issue", "1:proxy_issue[b;a;]", "1:-", "3:correlation_issue[b;]", "3:limited_features_issue",
        "3:low_priv_sample", "3:no_volume_issue", "3:proxy_issue[c;]", "3:skewed_priv_sample"},
       {"0:correlation_issue:b:3;", "1:limited_features_issue:N/A:3;", "2:low_priv_sample:N/A:3;", "4:proxy_issue:a:1;",
        "5:proxy_issue:b:1;", "6:proxy_issue:c:3;", "7:skewed_priv_sample:N/A:3;"},
       false},
      {"missing samples and small groups leave the per-feature part and form their own",
       {sampling_row(0, 50, V::kMissingSample, V::kMissingSample, V::kNoIssue),
        small(sampling_row(1, 5, V::kNoIssue, V::kNoIssue, V::kNoIssue)),
        small(sampling_row(2, 6, V::kNoIssue, V::kLowUnprivSample, V::kNoIssue))},
       10,
       {feature_row(0, 0, 0.9, true, 50), feature_row(1, 0, 0.9, true, 5)},
       {},
       {},
       {"0:missing_sample", "0:no_volume_issue", "0:proxy_issue[b;]", "1:low_volume_group", "1:proxy_issue[b;]", "1:-",
        "2:low_unpriv_sample", "2:low_volume_group"},
       {"0:low_volume_group:-:1;2;", "1:missing_sample:-:0;"},
       true},
      {"a missing sample chance explains is no finding: the segment keeps a row of its own and its features",
       {by_chance(sampling_row(0, 50, V::kMissingSample, V::kMissingSample, V::kMissingSample)),
        sampling_row(1, 50, V::kMissingSample, V::kMissingSample, V::kMissingSample)},
       10,
       {feature_row(0, 0, 0.9, true, 50), feature_row(1, 0, 0.9, true, 50)},
       {},
       {},
       {"0:no_volume_issue", "0:proxy_issue[b;]", "0:-", "1:missing_sample", "1:no_volume_issue", "1:proxy_issue[b;]"},
       {"1:proxy_issue:b:0;", "0:missing_sample:-:1;"},
       false},
      {"a cluster under the smallest segment that the held-out rows do not confirm is no finding",
       {sampling_row(1, 5, V::kNoIssue, V::kNoIssue, V::kNoIssue)},
       10,
       {feature_row(1, 0, 0.9, true, 5)},
       {},
       {},
       {"1:no_volume_issue", "1:proxy_issue[b;]", "1:-"},
       {"1:proxy_issue:b:1;"},
       false},
      {"a limited-features finding of a segment that was not measured joins the table",
       {sampling_row(0, 50, V::kNoIssue, V::kNoIssue, V::kNoIssue)},
       10,
       {},
       {},
       {{7, 0.5, true}, {0, kNaN, false}},
       {"0:no_volume_issue", "0:-", "7:limited_features_issue"},
       {"0:limited_features_issue:N/A:7;"},
       false},
      {"no segments", {}, 10, {}, {}, {}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssueTableInputs inputs;
    inputs.sampling = c.sampling;
    inputs.group_threshold = c.group_threshold;
    inputs.proxy = c.proxy;
    inputs.correlation = c.correlation;
    inputs.limited = c.limited;
    inputs.feature_names = names;
    const IssueTables tables = issue_tables(inputs);
    EXPECT_EQ(issue_texts(tables, names), c.issues);
    EXPECT_EQ(summary_texts(tables, names), c.summary);
    EXPECT_EQ(tables.summary_range_index, c.range_index);
  }
}

TEST(PublishedTables, SamplingColumnsOfTheLargeEnoughGroups) {
  using V = SampleVerdict;
  std::vector<SamplingRow> rows = {sampling_row(3, 40, V::kNoIssue, V::kLowPrivSample, V::kNoIssue),
                                   sampling_row(5, 9, V::kMissingSample, V::kNoIssue, V::kNoIssue),
                                   sampling_row(8, 10, V::kNoIssue, V::kNoIssue, V::kSkewedUnprivSample)};
  // The four volumes are read by position: the first becomes priv_pos and the fourth unpriv_neg.
  // The other rows keep zeros.
  rows[0].volumes = {1, 2, 3, 4};
  const SamplingColumns columns = sampling_columns(rows, 10.0);
  // Volumes 40, 9 and 10 against a bound of 10 drop only the middle row. From here on the columns
  // are indexed by place among the kept rows, so entry 1 is input row 2.
  EXPECT_EQ(columns.kept, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(columns.segment, (std::vector<std::int64_t>{3, 8}));
  EXPECT_EQ(columns.priv_pos, (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(columns.unpriv_neg, (std::vector<std::int64_t>{4, 0}));
  EXPECT_EQ(columns.group_volume, (std::vector<std::int64_t>{40, 10}));
  // The columns hold C strings, so the text has to be compared; EXPECT_EQ would compare pointers.
  EXPECT_STREQ(columns.sample_issue2[0], "low_priv_sample");
  EXPECT_STREQ(columns.sample_issue3[1], "skewed_unpriv_sample");
  EXPECT_STREQ(columns.sample_issue1[1], "no_issue");
  // Being in place means that every row is kept at its own position. {0, 2} out of three rows
  // fails, and a bound of 0 keeps all three and passes.
  EXPECT_FALSE(rows_in_place(columns.kept, rows.size()));
  EXPECT_TRUE(rows_in_place(sampling_columns(rows, 0.0).kept, rows.size()));
}

TEST(PublishedTables, FeatureRowsKeptInPublishedOrder) {
  const std::vector<FeatureRow> rows = {feature_row(0, 0, 0.1, false, 5), feature_row(0, 1, 0.2, false, 50),
                                        feature_row(1, 0, 0.3, false, 50)};
  // Only the order is filled in; the ranks stay empty because this test selects rows and reads no
  // rank.
  RankedOrder ranked;
  ranked.order = {2, 0, 1};
  EXPECT_EQ(kept_feature_rows(rows, ranked, 10.0), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(kept_feature_rows(rows, ranked, 0.0), (std::vector<std::size_t>{2, 0, 1}));
  const std::vector<std::size_t> shuffled = {1, 0};
  // The count matches the table here, so only the swapped positions can make this false.
  EXPECT_FALSE(rows_in_place(shuffled, 2));
  EXPECT_TRUE(rows_in_place(std::vector<std::size_t>{}, 0));
}

TEST(PublishedTables, FeatureColumnsOfTheKeptRows) {
  std::vector<FeatureRow> rows = {feature_row(0, 2, 0.1, true, 50), feature_row(0, 1, 0.2, false, 5),
                                  feature_row(1, 0, 0.3, false, 50)};
  rows[2].privileged = 0.7;
  RankedOrder ranked;
  ranked.order = {2, 1, 0};
  // Ranks go by input row, so kept rows 2 and 0 must publish ranks[2] = 1.0 and ranks[0] = 2.0.
  ranked.ranks = {2.0, 1.0, 1.0};
  // Pointers to members choose which fields become value columns, and their order is the order of
  // `columns.values`.
  const std::vector<double FeatureRow::*> members = {&FeatureRow::value, &FeatureRow::privileged};
  const FeatureColumns columns = feature_columns(rows, ranked, 10.0, members);
  EXPECT_EQ(columns.kept, (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(columns.segment, (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(columns.features, (std::vector<std::size_t>{0, 2}));
  ASSERT_EQ(columns.values.size(), 2u);
  EXPECT_EQ(columns.values[0], (std::vector<double>{0.3, 0.1}));
  EXPECT_EQ(columns.values[1][0], 0.7);
  EXPECT_TRUE(std::isnan(columns.values[1][1]));
  EXPECT_EQ(columns.issue, (std::vector<char>{0, 1}));
  EXPECT_EQ(columns.rank, (std::vector<double>{1.0, 2.0}));
  // rows_in_order takes no bound, so the row of volume 5 remains in the middle and input row 0
  // lands at position 2.
  const std::vector<FeatureRow> ordered = rows_in_order(rows, ranked);
  EXPECT_EQ(ordered[0].segment, 1);
  EXPECT_EQ(ordered[2].feature, 2u);
}

TEST(RankedTables, JoinsTheIssueTablesFromTheRankedRows) {
  using V = SampleVerdict;
  const std::vector<std::string> names = {"f0", "f1", "f2"};
  const std::vector<SamplingRow> sampling = {sampling_row(0, 10, V::kNoIssue, V::kNoIssue, V::kNoIssue),
                                             sampling_row(1, 10, V::kNoIssue, V::kNoIssue, V::kNoIssue)};
  // Measured by segment, then feature: the proxies of segment 0 are listed from the largest
  // association down, whatever their measuring order.
  const std::vector<FeatureRow> proxy = {feature_row(0, 0, 0.6, true), feature_row(0, 1, 0.9, true),
                                         feature_row(0, 2, 0.1),       feature_row(1, 0, kNaN),
                                         feature_row(1, 1, 0.7, true), feature_row(1, 2, 0.8, true)};
  const std::vector<FeatureRow> correlation = {feature_row(0, 0, 0.2),       feature_row(0, 1, 0.5, true),
                                               feature_row(0, 2, 0.3, true), feature_row(1, 0, 0.1),
                                               feature_row(1, 1, 0.1),       feature_row(1, 2, 0.1)};
  const std::vector<LimitedRow> limited;
  const RankedTables ranked = ranked_tables(sampling, proxy, correlation, limited, names, 0.0);
  // The two tables run in opposite directions: proxies ascending, correlations descending.
  EXPECT_EQ(ranked.proxy.order, rank_within_segments(proxy, true).order);
  EXPECT_EQ(ranked.correlation.order, rank_within_segments(correlation, false).order);
  // Returns an empty list when no row matches, so a finding that is absent fails the comparisons
  // below. An empty optional issue compares unequal to any text.
  auto features_of = [&](std::int64_t segment, const char* issue) {
    for (const IssueRow& row : ranked.issues.issues) {
      if (row.segment == segment && row.issue == issue && row.features) return *row.features;
    }
    return std::vector<std::size_t>{};
  };
  // In segment 0 feature 1 (0.9) ranks ahead of feature 0 (0.6). In segment 1 feature 2 (0.8)
  // precedes feature 1 (0.7), and the NaN row is not flagged.
  EXPECT_EQ(features_of(0, "proxy_issue"), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(features_of(1, "proxy_issue"), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(features_of(0, "correlation_issue").size(), 2u);
  // The summary lists each proxy feature with the segments where it is one.
  auto segments_of = [&](const char* issue, std::size_t feature) {
    for (const SummaryRow& row : ranked.issues.summary) {
      if (row.issue == issue && row.feature_kind == SummaryFeature::kFeature && row.feature == feature) {
        return row.segments;
      }
    }
    return std::vector<std::int64_t>{};
  };
  EXPECT_EQ(segments_of("proxy_issue", 1), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(segments_of("proxy_issue", 0), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(segments_of("correlation_issue", 2), (std::vector<std::int64_t>{0}));
}

}  // namespace
}  // namespace pellar::core::pipelines
