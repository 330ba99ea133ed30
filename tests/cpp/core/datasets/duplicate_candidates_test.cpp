/*
 * Checks the search for rows that repeat another row in all the given columns. The answer lists
 * row positions in ascending order and includes the first row of each repeated group, not just the
 * later copies. The stacked variant reads the same columns through a row order and answers with
 * positions in that order.
 */
#include "core/datasets/duplicate_candidates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Passes pointers to the caller's columns, which outlive the call. The row count is taken from the
// first column, so the columns need equal lengths; an empty list means 0 rows.
std::vector<std::int64_t> candidates(const std::vector<TableColumn>& columns) {
  std::vector<const TableColumn*> pointers;
  for (const TableColumn& column : columns) pointers.push_back(&column);
  return duplicate_candidates(pointers, columns.empty() ? 0 : columns.front().rows());
}

TEST(DuplicateCandidates, RowsRepeatingEveryColumnAreFoundInRowOrder) {
  // Rows 0 and 2 are both (1, 0.5), and rows 1 and 4 are both (2, 1.0). Row 5 repeats the id 1 but
  // has 0.75, so one matching column is not enough.
  EXPECT_EQ(candidates({TableColumn::own_int64("id", {1, 2, 1, 3, 2, 1}),
                        TableColumn::own_float64("x", {0.5, 1.0, 0.5, 0.5, 1.0, 0.75})}),
            (std::vector<std::int64_t>{0, 1, 2, 4}));
}

TEST(DuplicateCandidates, NaNsAndSignedZerosAreOneValueEach) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, and the members of each pair differ in their sign bit. Neither plain
  // comparison nor raw bytes would therefore find both pairs.
  EXPECT_EQ(candidates({TableColumn::own_float64("x", {nan, 0.0, -nan, -0.0, 2.0})}),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// Every column type: the rows 0 and 2 repeat each other in every column, row 1 differs in
// one column only (so it is never a candidate), and row 3 repeats row 1 everywhere.
TEST(DuplicateCandidates, EveryColumnTypeTellsItsValuesApart) {
  const std::vector<std::uint8_t> flags = {1, 0, 1, 0};
  const std::vector<std::string_view> texts = {"a", "b", "a", "b"};
  const std::vector<std::uint8_t> missing = {0, 0, 0, 0};
  TableColumn wide = TableColumn::own_int64("u", {-1, 5, -1, 5});  // 2^64 - 1 widened
  wide.set_source(StorageKind::kUnsigned, 8);
  std::vector<TableColumn> columns;
  columns.push_back(TableColumn::own_float64("f", {1.5, 2.5, 1.5, 2.5}));
  columns.push_back(std::move(wide));
  columns.push_back(TableColumn::borrow_bool("b", flags.data(), 4, 1));
  columns.push_back(TableColumn::own_datetime("d", {kNaT, 7, kNaT, 7}));
  columns.push_back(TableColumn::factorise("c", texts, missing));
  EXPECT_EQ(candidates(columns), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Changing the last date from 7 to 8 separates rows 1 and 3 in this one column, so they drop
  // out. Rows 0 and 2 stay, both holding the lowest integer as their date.
  columns[3] = TableColumn::own_datetime("d", {kNaT, 7, kNaT, 8});
  EXPECT_EQ(candidates(columns), (std::vector<std::int64_t>{0, 2}));
}

TEST(DuplicateCandidates, MissingCategoricalValuesAreOneValue) {
  // Two missing entries written differently ("None", "nan") are one missing value.
  const TableColumn column = TableColumn::categorical("c", {0, 1, 2, 2}, {"None", "nan", "x"}, {1, 1, 0});
  // The flags belong to the levels, not the rows. Rows 0 and 1 have codes 0 and 1, so comparing
  // codes alone would find just rows 2 and 3.
  EXPECT_EQ(candidates({column}), (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(DuplicateCandidates, ManyRowsAcrossThreadBlocks) {
  std::vector<std::int64_t> values(200000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i);
  values[150000] = 7;
  const TableColumn column = TableColumn::own_int64("v", values);
  const std::vector<const TableColumn*> one = {&column};
  EXPECT_EQ(duplicate_candidates(one, 200000), (std::vector<std::int64_t>{7, 150000}));
  // The row count limits the search: with 1 there is no second row to match, whatever the column
  // holds beyond it.
  EXPECT_TRUE(duplicate_candidates(one, 1).empty());
}

TEST(StackedDuplicateCandidates, AnswersStackedPositionsInAscendingOrder) {
  // Source rows 0 and 3 repeat each other; the stacked frame holds source rows 3, 1, 0, 2.
  const TableColumn values = TableColumn::own_int64("v", {5, 6, 7, 5});
  const std::vector<const TableColumn*> columns = {&values};
  const std::vector<std::int64_t> order = {3, 1, 0, 2};
  // Stacked positions 0 and 2 hold source rows 3 and 0, both with value 5. Source row numbers
  // would have been 0 and 3.
  EXPECT_EQ(stacked_duplicate_candidates(columns, order), (std::vector<std::int64_t>{0, 2}));
  const std::vector<std::int64_t> identity = {0, 1, 2, 3};
  EXPECT_EQ(stacked_duplicate_candidates(columns, identity), duplicate_candidates(columns, 4));
  EXPECT_TRUE(stacked_duplicate_candidates(columns, std::vector<std::int64_t>{}).empty());
}

}  // namespace
}  // namespace pellar::core::datasets
