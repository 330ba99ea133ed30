/*
 * Stores the results of a scan in a real database file and reads them back with SQL, then checks
 * the helpers that order, link and convert segments. In the input rows, a segment's parent and an
 * issue's segment are positions in the segment list; storing turns them into row ids. The reading
 * tests therefore join on those ids and compare names. The helper tests need no database and work
 * on plain lists.
 */
#include "core/db/scan_result_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/db/schema.hpp"
#include "library_file_fixture.hpp"

namespace pellar::core::db {
namespace {

using common::sql::Row;
using common::sql::SqlValue;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Adds a short query helper to the fixture; its session is the one the results are stored through,
// so tests read back what that session wrote.
class ScanResultRowsTest : public LibraryFileTest {
 protected:
  std::vector<Row> rows(const std::string& sql) { return session_->query(sql); }
};

// The parent is a position in the list of segments, not an id; none makes a top-level segment.
SegmentRow segment(const std::string& name, std::optional<std::size_t> parent = std::nullopt) {
  return {name, "rule " + name, 4.0, 0.5, ":a:", parent};
}

// As with a parent, the segment is a position. Only the fields that the tests vary are parameters.
IssueRow issue(const std::string& name, std::optional<std::size_t> segment, double metric_value) {
  return {name, "age", "accuracy", metric_value, "psi", 0.25, 0.0, 1.0, "7", "", segment};
}

// The input makes 3 segments, 3 issues, 2 metrics and 1 aggregate, so 9 distinct ids are expected
// at the end. UNION ALL keeps repeated ids in the inner list, so a shared id would lower the
// distinct count.
TEST_F(ScanResultRowsTest, StoresEveryRowKeyedToTheScanWithItsLinks) {
  ScanResultRows results;
  results.config = R"({"limit": 10})";
  // "young" and "old" both name position 0, so each must come back with "all" as its parent.
  results.segments = {segment("all"), segment("young", 0), segment("old", 0)};
  results.metrics = {{"accuracy", 0.75, std::nullopt, std::nullopt}, {"gap", std::nullopt, 0.8, 0.7}};
  results.aggregates = {{"drift", 1.0, 2.0, 10.0, 4.0, "accuracy", "", 0.1, 0.9, R"(["age"])"}};
  results.issues = {issue("drift", 1, kNan), issue("missing", std::nullopt, 0.5), issue("drift", 2, 1.5)};
  store_scan_results(*session_, "scan-1", results, 2);
  // Storing leaves no transaction open on the session, so the caller has nothing to commit.
  EXPECT_FALSE(session_->in_transaction());

  const std::vector<Row> config = rows("SELECT scan_id, config FROM scanconfig");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0], (Row{std::string("scan-1"), std::string(R"({"limit": 10})")}));

  // The left join keeps segments that have no parent, with NULL for the parent's name. Ordering by
  // rowid gives the order of insertion, which the random-looking ids could not.
  const std::vector<Row> segments = rows(
      "SELECT s.name, p.name, s.scan_id, s.volume, s.metric_tag FROM segment s "
      "LEFT JOIN segment p ON s.parent_id = p.id ORDER BY s.rowid");
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0], (Row{std::string("all"), std::monostate{}, std::string("scan-1"), 4.0, std::string(":a:")}));
  EXPECT_EQ(segments[1][1], SqlValue(std::string("all")));
  EXPECT_EQ(segments[2][1], SqlValue(std::string("all")));

  const std::vector<Row> issues = rows(
      "SELECT i.issue, s.name, i.metric_value, i.value, i.record FROM issue i "
      "LEFT JOIN segment s ON i.segment_id = s.id ORDER BY i.rowid");
  ASSERT_EQ(issues.size(), 3u);
  // The NaN metric reads back as NULL, while the empty record stays an empty text. Position 1 has
  // become a link to "young".
  EXPECT_EQ(issues[0],
            (Row{std::string("drift"), std::string("young"), std::monostate{}, std::string("7"), std::string("")}));
  EXPECT_EQ(issues[1][1], SqlValue(std::monostate{}));
  EXPECT_EQ(issues[2][1], SqlValue(std::string("old")));
  EXPECT_EQ(issues[2][2], SqlValue(1.5));

  const std::vector<Row> metrics = rows("SELECT name, value, privileged, unprivileged FROM metric ORDER BY rowid");
  EXPECT_EQ(metrics, (std::vector<Row>{{std::string("accuracy"), 0.75, std::monostate{}, std::monostate{}},
                                       {std::string("gap"), std::monostate{}, 0.8, 0.7}}));
  const std::vector<Row> aggregates = rows("SELECT issue_name, feature_count, measure, params FROM issueaggregate");
  EXPECT_EQ(aggregates, (std::vector<Row>{{std::string("drift"), 1.0, std::string(""), std::string(R"(["age"])")}}));
  // Every id is a new one.
  EXPECT_EQ(std::get<std::int64_t>(
                rows("SELECT count(DISTINCT id) FROM (SELECT id FROM segment UNION ALL SELECT id FROM issue "
                     "UNION ALL SELECT id FROM metric UNION ALL SELECT id FROM issueaggregate)")
                    .at(0)
                    .at(0)),
            9);
}

TEST_F(ScanResultRowsTest, AScanWithoutResultsStoresItsConfigurationOnly) {
  // A default result still writes one scanconfig row, with NULL for the configuration, and leaves
  // the four result tables empty.
  store_scan_results(*session_, "scan-2", ScanResultRows{}, 2000);
  EXPECT_EQ(rows("SELECT scan_id, config FROM scanconfig"),
            (std::vector<Row>{{std::string("scan-2"), std::monostate{}}}));
  for (const char* table : {"segment", "issue", "metric", "issueaggregate"}) {
    EXPECT_EQ(std::get<std::int64_t>(rows(std::string("SELECT count(*) FROM ") + table).at(0).at(0)), 0) << table;
  }
}

TEST_F(ScanResultRowsTest, TextIsBoundAsAValueNotReadAsSql) {
  ScanResultRows results;
  results.metrics = {{"x'); DROP TABLE metric; --", 1.0, std::nullopt, std::nullopt}};
  // Both the scan id and the metric name hold quotes that would end a literal if pasted into the
  // statement. Reading both back unchanged from the metric table shows that they were passed as
  // values.
  store_scan_results(*session_, "s' OR '1'='1", results, 10);
  EXPECT_EQ(rows("SELECT scan_id, name FROM metric"),
            (std::vector<Row>{{std::string("s' OR '1'='1"), std::string("x'); DROP TABLE metric; --")}}));
}

TEST(SegmentInsertOrder, ReachesParentsThenChildrenDepthFirst) {
  struct Case {
    std::vector<std::optional<std::size_t>> parents;
    std::vector<std::size_t> order;
  };
  // In the last case position 0 is taken first, then its parent 2, then 2's other child 1, and
  // finally 0's own child 3: {0, 2, 1, 3}. A child can thus stand before its parent in the result.
  const Case cases[] = {
      {{}, {}},
      {{std::nullopt, std::nullopt}, {0, 1}},
      {{std::nullopt, 0, std::nullopt, 1}, {0, 1, 3, 2}},
      // A child listed before its parent reaches the parent first, then the parent's children.
      {{1, std::nullopt, 1}, {0, 1, 2}},
      {{2, 2, std::nullopt, 0}, {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<SegmentRow> segments;
    // Names are all the same, as only the parent positions decide the order.
    for (const auto& parent : c.parents) segments.push_back(segment("s", parent));
    EXPECT_EQ(segment_insert_order(segments), c.order);
  }
}

TEST(LinkPipelineParents, LinksEachSegmentToTheOneItsParentRuleNames) {
  struct Case {
    std::vector<std::string> rules;  // business rules, also the raw rules
    std::vector<std::optional<std::string>> parent_rules;
    std::vector<std::optional<std::size_t>> parents;  // positions within the whole list
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {{"all", "a > 1"}, {none, "all"}, {std::nullopt, 0}},
      // Listed before its parent, and a grandchild.
      {{"a > 1", "all", "a > 5"}, {"all", none, "a > 1"}, {1, std::nullopt, 0}},
      // A parent rule no segment has.
      {{"a > 1"}, {"gone"}, {std::nullopt}},
      // Two segments of one rule are one: the last holds the link, set by the last of them,
      // and a child of that rule links to the last.
      {{"same", "same", "z"}, {"z", none, "same"}, {std::nullopt, std::nullopt, 1}},
  };
  for (const Case& c : cases) {
    // A segment of an earlier pipeline stays as it was.
    std::vector<SegmentRow> segments = {segment("before", 7)};
    std::vector<SegmentRuleLinks> links;
    for (std::size_t i = 0; i < c.rules.size(); ++i) {
      SegmentRow row = segment("s" + std::to_string(i));
      // Replaces the rule made by segment(), so that the parent rules of the case can match it.
      row.business_rule = c.rules[i];
      segments.push_back(row);
      links.push_back({c.rules[i], c.parent_rules[i]});
    }
    // The 1 is where this pipeline's segments begin: links[i] describes segments[1 + i].
    link_pipeline_parents(segments, 1, links);
    EXPECT_EQ(segments[0].parent, std::optional<std::size_t>(7));
    for (std::size_t i = 0; i < c.parents.size(); ++i) {
      // Expected parents are counted within the case, so each moves up by one for the earlier
      // segment. In the last case "z" expects 1, the second "same", and is linked to position 2.
      const std::optional<std::size_t> expected =
          c.parents[i] ? std::optional<std::size_t>(*c.parents[i] + 1) : std::nullopt;
      EXPECT_EQ(segments[i + 1].parent, expected) << c.rules[i];
    }
  }
}

TEST(SegmentValues, FollowTheTableColumnsAndKeepNaN) {
  // The ids arrive by column name, and an empty parent_id stands for no parent and becomes NULL.
  const Row values = values_of(SegmentRow{"all", "x > 1", kNan, std::nullopt, "::", std::nullopt},
                               {{"id", "id-1"}, {"scan_id", "scan-1"}, {"parent_id", ""}});
  const TableSpec& table = *find_table("segment");
  // The checks below index the values by table column, so a shorter row must stop the test here.
  ASSERT_EQ(values.size(), table.columns.size());
  EXPECT_EQ(values[table.column_index("id")], SqlValue(std::string("id-1")));
  EXPECT_EQ(values[table.column_index("parent_id")], SqlValue(std::monostate{}));
  // NaN is still a number at this stage, unlike the absent percentage, which is already NULL.
  EXPECT_TRUE(std::isnan(std::get<double>(values[table.column_index("volume")])));
  EXPECT_EQ(values[table.column_index("volume_percent_total")], SqlValue(std::monostate{}));
}

TEST(SegmentNamed, FindsTheFirstOfTheName) {
  const std::vector<std::string> names = {"a", "b", "a"};
  // "a" is at positions 0 and 2, and the earlier one wins; an unknown name gives no position.
  EXPECT_EQ(segment_named(names, "a"), std::optional<std::size_t>(0));
  EXPECT_EQ(segment_named(names, "b"), std::optional<std::size_t>(1));
  EXPECT_EQ(segment_named(names, "c"), std::nullopt);
}

}  // namespace
}  // namespace pellar::core::db
