#include "core/pipelines/value_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each level's rows, read from its mask.
std::vector<std::vector<int>> level_rows(const ValueLevels& levels) {
  std::vector<std::vector<int>> out;
  for (const std::vector<std::uint8_t>& mask : levels.masks) {
    std::vector<int> rows;
    for (std::size_t row = 0; row < mask.size(); ++row) {
      if (mask[row] != 0) rows.push_back(static_cast<int>(row));
    }
    out.push_back(rows);
  }
  return out;
}

TEST(SortedLevels, FloatsAscendingWithOneEmptyNaNLevelLast) {
  const TableColumn column = TableColumn::own_float64("x", {2.0, kNaN, 1.0, 2.0, kNaN, 1.0, 0.5});
  const auto levels = sorted_levels(column);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(levels->first_rows, (std::vector<std::int64_t>{6, 2, 0, 1}));
  EXPECT_EQ(level_rows(*levels), (std::vector<std::vector<int>>{{6}, {2, 5}, {0, 3}, {}}));
}

TEST(SortedLevels, IntegersBeyondDoublePrecisionStayApart) {
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  const TableColumn column = TableColumn::own_int64("x", {big, big - 1, -3, big, -3});
  const auto levels = sorted_levels(column);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(levels->first_rows, (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_EQ(level_rows(*levels), (std::vector<std::vector<int>>{{2, 4}, {1}, {0, 3}}));
}

TEST(SortedLevels, UnsignedSourcesOrderAboveTheSignedRange) {
  // 2^63 + 1 held in the int64 buffer of an unsigned 64-bit source.
  TableColumn column = TableColumn::own_int64("x", {std::numeric_limits<std::int64_t>::min() + 1, 5, 0});
  column.set_source(datasets::StorageKind::kUnsigned, 8);
  const auto levels = sorted_levels(column);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(levels->first_rows, (std::vector<std::int64_t>{2, 1, 0}));
}

TEST(SortedLevels, TextsByCodePoint) {
  const std::vector<std::string_view> texts = {"b", "a", "\xc3\xa9", "a", "B"};
  TableColumn column = TableColumn::factorise("x", texts);
  column.set_plain_texts(true);
  const auto levels = sorted_levels(column);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(levels->first_rows, (std::vector<std::int64_t>{4, 1, 0, 2}));
  EXPECT_EQ(level_rows(*levels), (std::vector<std::vector<int>>{{4}, {1, 3}, {0}, {2}}));
}

TEST(SortedLevels, MissingTextsFormNoLevel) {
  const std::vector<std::string_view> texts = {"b", "None", "a", "<NA>", "b"};
  const std::vector<std::uint8_t> missing = {0, 1, 0, 1, 0};
  TableColumn column = TableColumn::factorise("x", texts, missing);
  column.set_plain_texts(true);
  const auto levels = sorted_levels(column);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ(levels->first_rows, (std::vector<std::int64_t>{2, 0}));
  EXPECT_EQ(level_rows(*levels), (std::vector<std::vector<int>>{{2}, {0, 4}}));
}

TEST(SortedLevels, LeavesFloatNaNAmongTextsAndUnorderedValuesToTheCaller) {
  const std::vector<std::string_view> texts = {"b", "nan", "a"};
  const std::vector<std::uint8_t> missing = {0, 1, 0};
  TableColumn with_nan = TableColumn::factorise("x", texts, missing);
  with_nan.set_plain_texts(true);
  EXPECT_FALSE(sorted_levels(with_nan).has_value());
  // Values that are neither all texts nor all numbers have no native order.
  const TableColumn mixed = TableColumn::factorise("x", texts);
  EXPECT_FALSE(sorted_levels(mixed).has_value());
  // Missing cells of a column that is no float column and holds no plain texts.
  const TableColumn coded = TableColumn::factorise("x", texts, missing);
  EXPECT_FALSE(sorted_levels(coded).has_value());
}

TEST(SortedLevels, LeavesBothZeroSignsToTheCaller) {
  EXPECT_FALSE(sorted_levels(TableColumn::own_float64("x", {0.0, 1.0, -0.0})).has_value());
  const auto one_sign = sorted_levels(TableColumn::own_float64("x", {-0.0, 1.0, -0.0}));
  ASSERT_TRUE(one_sign.has_value());
  EXPECT_EQ(one_sign->first_rows, (std::vector<std::int64_t>{0, 1}));
}

TEST(SortedLevels, EmptyColumnHasNoLevel) {
  const auto levels = sorted_levels(TableColumn::own_float64("x", {}));
  ASSERT_TRUE(levels.has_value());
  EXPECT_TRUE(levels->first_rows.empty());
}

TEST(ValueLevels, CodedLevelMasksSkipMissingRowsAndEmptyLevels) {
  using Masks = std::vector<std::vector<std::uint8_t>>;
  struct Case {
    std::vector<std::int64_t> codes;
    std::vector<std::uint8_t> missing;
    std::vector<std::uint8_t> empty_levels;
    Masks masks;
  };
  const Case cases[] = {
      // Every row coded.
      {{1, 0, 1}, {}, {0, 0}, {{0, 1, 0}, {1, 0, 1}}},
      // The codes are those of the rows not flagged missing, in row order.
      {{0, 1}, {1, 0, 0, 1}, {0, 0}, {{0, 1, 0, 0}, {0, 0, 1, 0}}},
      // A NaN level holds no row, even the rows coded with it.
      {{0, 1, 1}, {}, {0, 1}, {{1, 0, 0}, {0, 0, 0}}},
      // Every row missing: levels of no row.
      {{}, {1, 1}, {}, {}},
      // Codes out of range belong to no level.
      {{-1, 2, 0}, {}, {0}, {{0, 0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(coded_level_masks(c.codes, c.missing, c.empty_levels), c.masks);
}

TEST(ValueLevels, ColumnStandsForTheFrameArrayCellsOfItsOwnKind) {
  const std::vector<std::string_view> texts = {"b", "None", "a"};
  const std::vector<std::uint8_t> missing = {0, 1, 0};
  TableColumn plain = TableColumn::factorise("x", texts, missing);
  plain.set_plain_texts(true);
  const TableColumn coded = TableColumn::factorise("x", texts);
  const std::uint8_t truth[] = {1, 0, 1};
  const TableColumn flags = TableColumn::borrow_bool("x", truth, 3, 1);
  const TableColumn floats = TableColumn::own_float64("x", {1.5, 2.0, 1.5});
  const TableColumn with_nan = TableColumn::own_float64("x", {1.5, kNaN, 1.5});
  const TableColumn integers = TableColumn::own_int64("x", {3, -1, 3});
  const TableColumn dates = TableColumn::own_datetime("x", {0, 86400, 0});
  struct Case {
    const TableColumn* column;
    char kind;
    bool stands;
  };
  const Case cases[] = {
      // Among objects: plain texts (missing cells too), numbers and truth values without a NaN.
      {&plain, 'O', true},
      {&integers, 'O', true},
      {&floats, 'O', true},
      {&flags, 'O', true},
      {&with_nan, 'O', false},
      {&coded, 'O', false},
      {&dates, 'O', false},
      // An array of numbers or truth values: a column of that kind only (an integer column in
      // a float array is written as floats by the array).
      {&floats, 'f', true},
      {&with_nan, 'f', true},
      {&integers, 'f', false},
      {&integers, 'i', true},
      {&integers, 'u', true},
      {&floats, 'i', false},
      {&flags, 'b', true},
      {&integers, 'b', false},
      // Date-times and other kinds sort on their own.
      {&dates, 'M', false},
      {&plain, 'U', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_stands_for_cells(*c.column, c.kind), c.stands) << c.kind << " " << c.column->missing_count();
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
