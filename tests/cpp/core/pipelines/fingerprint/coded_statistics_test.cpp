/*
 * Checks the size, present and distinct counts of dictionary-coded text columns, for a whole
 * column and by group. The grouped counts are compared with a slow recount over the same rows.
 * Columns that are not coded go through the same general entry points and still get their numeric
 * statistics. Counting distinct entries differs from the unique statistic in that missing values
 * take part.
 */
#include "core/pipelines/fingerprint/coded_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::pipelines::fingerprint {
namespace {

using datasets::TableColumn;

// "a b a - c b -": two missing values among seven rows, three distinct texts.
TableColumn texts() {
  const std::vector<std::string_view> values = {"a", "b", "a", "None", "c", "b", "None"};
  // The mask, parallel to the values, marks the two \"None\" rows as missing, so that text does
  // not count among the distinct values.
  const std::vector<std::uint8_t> missing = {0, 0, 0, 1, 0, 0, 1};
  return TableColumn::factorise("t", values, missing);
}

TEST(CodedStatistics, CountsRowsPresentAndDistinctValues) {
  const ColumnStatistics stats = coded_statistics(texts());
  EXPECT_EQ(stats.size, 7);
  EXPECT_EQ(stats.present, 5);
  EXPECT_EQ(stats.unique, 3);
  const ColumnStatistics empty = coded_statistics(TableColumn::factorise("e", {}));
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(empty.unique, 0);
}

TEST(CodedStatistics, GroupedCountsEqualABruteForceCount) {
  const TableColumn column = texts();
  // Groups of rows; the row of group -1 belongs to none.
  const std::vector<std::int64_t> codes = {0, 1, 1, 0, -1, 1, 2};
  // Group 0 holds \"a\" and a missing value: size 2, present 1, unique 1. Group 1 holds b, a, b:
  // size 3, present 3, unique 2. The only \"c\" is in the row of group -1, so it reaches no group.
  const std::vector<ColumnStatistics> stats = grouped_coded_statistics(column, codes, 3);
  ASSERT_EQ(stats.size(), 3u);
  for (std::int64_t group = 0; group < 3; ++group) {
    std::int64_t size = 0;
    std::int64_t present = 0;
    std::set<std::int32_t> seen;
    for (std::size_t row = 0; row < codes.size(); ++row) {
      if (codes[row] != group) continue;
      ++size;
      // A missing row has already been added to the size, but must not reach the present count or
      // the set of codes.
      if (!column.valid(static_cast<std::int64_t>(row))) continue;
      ++present;
      seen.insert(column.code(static_cast<std::int64_t>(row)));
    }
    const ColumnStatistics& got = stats[static_cast<std::size_t>(group)];
    EXPECT_EQ(got.size, size) << group;
    EXPECT_EQ(got.present, present) << group;
    EXPECT_EQ(got.unique, static_cast<std::int64_t>(seen.size())) << group;
  }
  // Group 2 holds one missing value only.
  EXPECT_EQ(stats[2].present, 0);
  EXPECT_EQ(stats[2].unique, 0);
}

TEST(CodedStatistics, OtherColumnsKeepEveryStatistic) {
  const TableColumn numbers = TableColumn::own_float64("x", {1.0, 2.0, 2.0});
  const ColumnStatistics stats = statistics_of(numbers);
  EXPECT_EQ(stats.unique, 2);
  EXPECT_DOUBLE_EQ(stats.sum_float, 5.0);
  const std::vector<std::int64_t> codes = {0, 0, 1};
  const std::vector<ColumnStatistics> grouped = grouped_statistics_of(numbers, codes, 2);
  EXPECT_DOUBLE_EQ(grouped[0].mean, 1.5);
  // A text column given to the general grouped form, with its seven rows in one group, must find
  // the same three texts as the ungrouped count.
  EXPECT_EQ(grouped_statistics_of(texts(), std::vector<std::int64_t>(7, 0), 1)[0].unique, 3);
}

TEST(CodedStatistics, DistinctEntriesCountEachMissingTextOnce) {
  // None twice and NaN once: two missing values of their own, beside "a" and "b".
  const std::vector<std::string_view> values = {"a", "None", "nan", "b", "None", "a"};
  const std::vector<std::uint8_t> missing = {0, 1, 1, 0, 1, 0};
  const datasets::TableColumn column = datasets::TableColumn::factorise("t", values, missing);
  EXPECT_EQ(distinct_entries(column), 4);
  EXPECT_EQ(distinct_values_of(column), 4);
  // In a float column the two NaNs are one entry, so 1, 2 and NaN make 3.
  EXPECT_EQ(distinct_values_of(datasets::TableColumn::own_float64("x", {1.0, NAN, NAN, 2.0})), 3);
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
