/*
 * Checks how table columns become the numbers or integer codes that measures work on, and two
 * helpers for row masks. Numeric columns give numbers and get codes only after ensure_codes;
 * categorical and date-time columns have codes without it. variable returns a column as it is
 * read, while measured_variable turns date-times into numbers. A missing value is -1 among codes
 * and NaN among numbers.
 */
#include "core/pipelines/split_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::TableColumn;

datasets::Table mixed_table() {
  datasets::Table table(5);
  table.add(TableColumn::own_float64("x", {1.5, NAN, 1.5, 2.0, 3.0}));
  table.add(TableColumn::own_int64("n", {7, 7, 3, 9, 3}));
  // The arguments after the name are a code per row, the dictionary the codes point into, and a
  // flag per dictionary entry that marks it as standing for a missing value. Row 2 is missing
  // through its code of -1.
  table.add(TableColumn::categorical("city", {1, 0, -1, 1, 2}, {"b", "a", "c"}, {0, 0, 0}));
  table.add(TableColumn::own_datetime("when", {30, 10, 30, 20, 10}));
  return table;
}

TEST(SplitColumns, NumbersForNumericColumnsCodesForTheOthers) {
  SplitColumns columns(mixed_table());
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_TRUE(columns.numeric(0));
  EXPECT_TRUE(columns.numeric(1));
  EXPECT_FALSE(columns.numeric(2));
  EXPECT_FALSE(columns.numeric(3));
  EXPECT_EQ(columns.numbers(1)[2], 3.0);
  EXPECT_TRUE(std::isnan(columns.numbers(0)[1]));
  // A categorical column keeps its own codes and dictionary size.
  const MeasureVariable city = columns.variable(2);
  EXPECT_TRUE(city.coded);
  EXPECT_EQ(city.count, 3);
  EXPECT_EQ(std::vector<std::int64_t>(city.codes.begin(), city.codes.end()),
            (std::vector<std::int64_t>{1, 0, -1, 1, 2}));
  // Date-times are coded by value in order of first appearance.
  const MeasureVariable when = columns.variable(3);
  EXPECT_EQ(when.count, 3);
  // 30 is met first and becomes 0, 10 becomes 1 and 20 becomes 2. The codes therefore say nothing
  // about which date is earlier.
  EXPECT_EQ(std::vector<std::int64_t>(when.codes.begin(), when.codes.end()),
            (std::vector<std::int64_t>{0, 1, 0, 2, 1}));
  EXPECT_TRUE(when.numbers.empty());
}

TEST(SplitColumns, DateTimesAreMeasuredByTheirInstants) {
  SplitColumns columns(mixed_table());
  EXPECT_TRUE(columns.date_time(3));
  EXPECT_FALSE(columns.date_time(0));
  EXPECT_FALSE(columns.date_time(2));
  const MeasureVariable when = columns.measured_variable(3);
  EXPECT_TRUE(when.numeric);
  EXPECT_FALSE(when.coded);
  // Tells the measure to skip rows without an instant, where a plain number column would let the
  // NaN through to the result.
  EXPECT_TRUE(when.missing_left_out);
  EXPECT_EQ(std::vector<double>(when.numbers.begin(), when.numbers.end()), (std::vector<double>{30, 10, 30, 20, 10}));
  // Other columns are measured as they are read.
  EXPECT_TRUE(columns.measured_variable(2).coded);
  EXPECT_FALSE(columns.measured_variable(0).missing_left_out);
  // A column of date objects, held as categories, takes the instants its caller read.
  columns.read_instants(2, TableColumn::own_datetime("when", {5, std::numeric_limits<std::int64_t>::min(), 7, 5, 6}));
  const MeasureVariable read = columns.measured_variable(2);
  EXPECT_TRUE(columns.date_time(2));
  EXPECT_EQ(read.numbers[0], 5.0);
  EXPECT_TRUE(std::isnan(read.numbers[1]));
}

TEST(SplitColumns, EntriesStandingForMissingValuesAreMissingCodes) {
  datasets::Table table(4);
  table.add(TableColumn::categorical("texts", {0, 1, 2, 1}, {"x", "None", "y"}, {0, 1, 0}));
  const SplitColumns columns(table);
  const MeasureVariable texts = columns.variable(0);
  // Entry 1, "None", is flagged as missing, so both rows holding it become -1. The other codes are
  // not renumbered: "y" stays 2.
  EXPECT_EQ(std::vector<std::int64_t>(texts.codes.begin(), texts.codes.end()),
            (std::vector<std::int64_t>{0, -1, 2, -1}));
}

TEST(SplitColumns, NumericColumnsAreCodedOnFirstUse) {
  SplitColumns columns(mixed_table());
  EXPECT_FALSE(columns.variable(0).coded);
  columns.ensure_codes(0);
  const MeasureVariable x = columns.variable(0);
  EXPECT_TRUE(x.coded);
  EXPECT_TRUE(x.numeric);
  EXPECT_EQ(x.count, 3);
  // Equal numbers share a code in order of first appearance: 1.5 is 0, 2.0 is 1 and 3.0 is 2. NaN
  // gets -1 and is not counted, hence a count of 3.
  EXPECT_EQ(std::vector<std::int64_t>(x.codes.begin(), x.codes.end()), (std::vector<std::int64_t>{0, -1, 0, 1, 2}));
  // A coded column is left as it is.
  columns.ensure_codes(2);
  EXPECT_EQ(columns.variable(2).count, 3);
}

TEST(SplitColumns, MasksAsFlagsAndPositions) {
  const bool mask[] = {true, false, true, true};
  std::vector<std::uint8_t> flags = {1, 1, 0};
  // The value 4 is added as a bit to the flags whose mask entry is true, keeping the bits already
  // there: 1 becomes 5 and 0 becomes 4. Only the three existing flags are written, though the mask
  // has four entries.
  add_row_flags(mask, 4, flags);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{5, 1, 4}));
  EXPECT_EQ(true_positions(mask), (std::vector<std::int64_t>{0, 2, 3}));
  EXPECT_TRUE(true_positions({}).empty());
}

}  // namespace
}  // namespace pellar::core::pipelines
