/*
 * Checks that a list of ranks reads back the same whether it stores two or four bytes a row, with
 * -1 for a missing row. reset sizes the list and picks the width from the number of distinct
 * ranks, so it comes before set. The last test follows ranks through a TreeColumn, where a rank is
 * an index into the list of distinct values.
 */
#include "core/algorithms/rank_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {
namespace {

// Fills a list made for `distinct` ranks with row r holding r % distinct, every seventh
// row missing, and checks what the list and its view read back.
void round_trip(std::size_t rows, std::size_t distinct, bool narrow) {
  RankList list;
  list.reset(rows, distinct);
  std::vector<std::int32_t> expected(rows, -1);
  for (std::size_t row = 0; row < rows; ++row) {
    // Rows 3, 10, 17 and so on are never set, so their -1 must come from reset.
    if (row % 7 == 3) continue;
    // Counting down gives row 0 the largest rank: with 65535 distinct it holds 65534, the top of
    // the narrow range.
    expected[row] = static_cast<std::int32_t>(distinct - 1 - row % distinct);
    list.set(row, expected[row]);
  }
  EXPECT_EQ(list.size(), rows);
  // An empty list does not report itself narrow, even where the case says so; its size is 0 bytes
  // at either width.
  EXPECT_EQ(list.is_narrow(), narrow && rows > 0);
  EXPECT_EQ(list.bytes(), rows * (narrow ? 2U : 4U));
  const RankList::View view = list;
  ASSERT_EQ(view.size(), rows);
  for (std::size_t row = 0; row < rows; ++row) {
    ASSERT_EQ(list[row], expected[row]) << row;
    ASSERT_EQ(view[row], expected[row]) << row;
  }
}

TEST(RankList, KeepsEveryRankAndTheMissingMarkAtEitherWidth) {
  struct Case {
    std::size_t rows;
    std::size_t distinct;
    bool narrow;
  };
  // 65535 ranks and the missing mark together fill the 65536 values of 16 bits. One more rank
  // needs four bytes a row, so 70000 rows grow from 140000 bytes to 280000.
  const std::vector<Case> cases = {
      {0, 1, true},   {1, 1, true},         {63, 2, true},         {64, 64, true},
      {65, 65, true}, {70000, 65535, true}, {70000, 65536, false}, {200000, 150000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.distinct << " distinct");
    round_trip(c.rows, c.distinct, c.narrow);
  }
}

TEST(RankList, ResetDropsTheOldRanks) {
  RankList list;
  list.reset(3, 100000);
  list.set(1, 99999);
  EXPECT_FALSE(list.is_narrow());
  // The second reset has to clear row 1, which held 99999, and also go back to two bytes a row.
  list.reset(2, 10);
  EXPECT_TRUE(list.is_narrow());
  EXPECT_EQ(list[0], -1);
  EXPECT_EQ(list[1], -1);
  EXPECT_EQ(list.bytes(), 4U);
}

// A column's value ranks read the same at either width: a row's rank is its value's place
// among the distinct present values, -1 where missing.
TEST(RankList, ColumnRanksAreTheValuesPlacesAtEitherWidth) {
  for (const std::size_t distinct : {std::size_t{5}, std::size_t{70000}}) {
    SCOPED_TRACE(distinct);
    TreeColumn column;
    column.numeric = true;
    std::vector<double> values;
    const std::size_t rows = distinct * 2 + 3;
    for (std::size_t row = 0; row < rows; ++row) {
      // 7919 shares no factor with 5 or 70000, so a run of `distinct` rows meets each value once.
      // A value that lands on a missing row comes up again `distinct` rows later on a present one,
      // so no value is lost. Taking away 2 brings in negative values.
      values.push_back(row % 11 == 4 ? std::nan("") : static_cast<double>((row * 7919) % distinct) - 2.0);
    }
    column.values = values;
    column.reset_order();
    const ValueRanks& ranked = column.value_ranks();
    EXPECT_EQ(ranked.ranks.is_narrow(), distinct < 65535);
    ASSERT_EQ(ranked.ranks.size(), rows);
    std::size_t present = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      if (std::isnan(values[row])) {
        EXPECT_EQ(ranked.ranks[row], -1);
        continue;
      }
      ++present;
      const std::int32_t rank = ranked.ranks[row];
      ASSERT_GE(rank, 0);
      ASSERT_EQ(ranked.distinct[static_cast<std::size_t>(rank)], values[row]) << row;
    }
    EXPECT_EQ(ranked.present, present);
    std::size_t counted = 0;
    for (std::size_t count : ranked.counts) counted += count;
    EXPECT_EQ(counted, present);
    EXPECT_EQ(ranked.counts.size(), ranked.distinct.size());
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
