/*
 * Checks how a table's columns become tree columns under the kind chosen for the whole frame. In a
 * numeric frame fill_column yields doubles and no codes; in a frame of objects it codes the
 * distinct values by rank and returns the first row of each code. number_code and text_code use
 * those rows together with the source column to find a value's code again, so the source must
 * still be at hand. frame_kind decides which of the two readings a table gets.
 */
#include "core/algorithms/trees/table_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

using datasets::Table;
using datasets::TableColumn;
using Codes = std::vector<std::int32_t>;
using Rows = std::vector<std::int64_t>;

// Goes through the iterators, so borrowed and owned values compare alike.
std::vector<double> row_values(const TreeColumn& column) {
  return std::vector<double>(column.values.begin(), column.values.end());
}

TEST(TableColumns, NumericFramesReadEachColumnsNumbers) {
  const std::vector<double> floats = {2.5, NAN, -1.0};
  TreeColumn in_place;
  // The source column is a temporary, yet the result points straight at floats: the borrowed
  // memory belongs to the vector, which must outlive in_place.
  EXPECT_TRUE(fill_column(TableColumn::borrow_float64("f", floats.data(), 3, 1), ScalarKind::kFloat64, in_place)
                  .first_rows.empty());
  EXPECT_TRUE(in_place.numeric && !in_place.encoded);
  EXPECT_TRUE(in_place.values.borrowed());
  EXPECT_EQ(in_place.values.data(), floats.data());

  // Every other kind is widened into doubles: date-times as nanoseconds, NaT as NaN.
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  struct Case {
    TableColumn source;
    std::vector<double> expected;
  };
  const std::vector<std::uint8_t> flags = {1, 0, 1};
  // The kind passed below is the frame's, not the column's, so all four sources are read as
  // doubles. The last one borrows two rows with a stride of two, taking elements 0 and 2 and
  // skipping the NaN.
  Case cases[] = {
      {TableColumn::own_int64("i", {7, -3, 0}), {7.0, -3.0, 0.0}},
      {TableColumn::borrow_bool("b", flags.data(), 3, 1), {1.0, 0.0, 1.0}},
      {TableColumn::own_datetime("d", {86400000000000, kNaT, -1}), {86400000000000.0, NAN, -1.0}},
      {TableColumn::borrow_float64("s", floats.data(), 2, 2), {2.5, -1.0}},
  };
  for (const Case& c : cases) {
    TreeColumn column;
    fill_column(c.source, ScalarKind::kFloat64, column);
    const std::vector<double> got = row_values(column);
    ASSERT_EQ(got.size(), c.expected.size()) << c.source.name();
    for (std::size_t r = 0; r < got.size(); ++r) {
      // NaN is unequal to itself, so missing rows need their own check.
      if (std::isnan(c.expected[r])) {
        EXPECT_TRUE(std::isnan(got[r])) << c.source.name();
      } else {
        EXPECT_EQ(got[r], c.expected[r]) << c.source.name();
      }
    }
    EXPECT_TRUE(column.numeric && !column.encoded) << c.source.name();
  }
}

TEST(TableColumns, MixedFramesCodeNumbersAscendingAsPythonObjectsMerge) {
  // -0.0 is met first, so it stands for both zeros; NaN is missing.
  const std::vector<double> floats = {-0.0, 3.0, NAN, 0.0, -2.0, 3.0};
  const TableColumn source = TableColumn::borrow_float64("f", floats.data(), 6, 1);
  TreeColumn column;
  const CodedRows coded = fill_column(source, ScalarKind::kObject, column);
  EXPECT_TRUE(column.encoded && column.numeric);
  EXPECT_EQ(column.categories, 3);
  EXPECT_EQ(column.codes, (Codes{1, 2, -1, 1, 0, 2}));
  // Entry k is the first row holding code k: -2.0 is met at row 4, zero at row 0 and 3.0 at row 1.
  EXPECT_EQ(coded.first_rows, (Rows{4, 0, 1}));
  // Row 3 held 0.0 but now reads -0.0, the zero that was met first.
  EXPECT_TRUE(std::signbit(column.values[3]));
  EXPECT_EQ(number_code(source, coded, 0.0), 1);
  EXPECT_EQ(number_code(source, coded, 3.0), 2);
  // An absent number and NaN both give an empty result, which differs from code 0, a real answer.
  EXPECT_FALSE(number_code(source, coded, 1.0));
  EXPECT_FALSE(number_code(source, coded, NAN));

  // Integers a double rounds alike stay apart, and are found by their own value.
  constexpr std::int64_t kBig = std::int64_t{1} << 53;
  // As a double, 2^53 + 1 rounds to 2^53, so the two integers tie in the ordering and keep their
  // order of appearance: the larger, met first, gets code 1 and the smaller code 2.
  const TableColumn integers = TableColumn::own_int64("i", {kBig + 1, kBig, 5, kBig + 1});
  TreeColumn big;
  const CodedRows big_codes = fill_column(integers, ScalarKind::kObject, big);
  EXPECT_EQ(big.categories, 3);
  EXPECT_EQ(big.codes, (Codes{1, 2, 0, 1}));
  EXPECT_EQ(big_codes.first_rows, (Rows{2, 0, 1}));
  // The double alone cannot tell the two apart, so the exact integer is passed beside it. For 5
  // the double is enough.
  EXPECT_EQ(number_code(integers, big_codes, static_cast<double>(kBig), kBig), 2);
  EXPECT_EQ(number_code(integers, big_codes, static_cast<double>(kBig), kBig + 1), 1);
  EXPECT_EQ(number_code(integers, big_codes, 5.0), 0);
}

TEST(TableColumns, TextsAreCodedByCodePointsAndFoundByText) {
  const std::vector<std::string_view> texts = {"b", "a", "None", "\xc3\xa9", "b", "B"};
  const std::vector<std::uint8_t> missing = {0, 0, 1, 0, 0, 0};
  TableColumn source = TableColumn::factorise("t", texts, missing);
  source.set_coded_values(datasets::CodedValues::kTexts);
  EXPECT_TRUE(reads_natively(source, ScalarKind::kObject));
  EXPECT_FALSE(reads_natively(source, ScalarKind::kFloat64));
  TreeColumn column;
  const CodedRows coded = fill_column(source, ScalarKind::kObject, column);
  EXPECT_TRUE(column.encoded && !column.numeric);
  // The present texts rank as "B", "a", "b" and then the accented letter, so "b" in rows 0 and 4
  // gets code 2.
  EXPECT_EQ(column.codes, (Codes{2, 1, -1, 3, 2, 0}));
  EXPECT_EQ(coded.first_rows, (Rows{5, 1, 0, 3}));
  EXPECT_EQ(text_code(source, coded, "\xc3\xa9"), 3);
  EXPECT_EQ(text_code(source, coded, "B"), 0);
  // The text "None" is in the source, but its row is flagged missing, so it has no code and is not
  // found.
  EXPECT_FALSE(text_code(source, coded, "None"));
  EXPECT_FALSE(text_code(source, coded, "c"));

  // No present text: the column counts as one of numbers, as an empty column of objects does.
  const std::vector<std::string_view> none = {"nan", "nan"};
  const std::vector<std::uint8_t> both = {1, 1};
  TreeColumn empty;
  EXPECT_TRUE(fill_column(TableColumn::factorise("e", none, both), ScalarKind::kObject, empty).first_rows.empty());
  EXPECT_TRUE(empty.encoded && empty.numeric);
  EXPECT_EQ(empty.codes, (Codes{-1, -1}));
}

TEST(TableColumns, IntegersBeyondADoublesPrecisionMakeTheFrameOneOfObjects) {
  struct Case {
    std::vector<std::int64_t> values;
    ScalarKind given;
    ScalarKind expected;
  };
  // From 2^53 on, neighbouring integers can share a double, so a magnitude of 2^53 already needs
  // objects while 2^53 - 1 does not. The check applies to integer kinds; a frame given as floats
  // stays one.
  constexpr std::int64_t kBig = std::int64_t{1} << 53;
  const Case cases[] = {
      {{1, kBig - 1, -(kBig - 1)}, ScalarKind::kInt, ScalarKind::kInt},
      {{1, -kBig}, ScalarKind::kInt, ScalarKind::kObject},
      {{kBig}, ScalarKind::kUInt, ScalarKind::kObject},
      {{kBig}, ScalarKind::kFloat64, ScalarKind::kFloat64},
  };
  for (const Case& c : cases) {
    Table table(static_cast<std::int64_t>(c.values.size()));
    table.add(TableColumn::own_int64("i", c.values));
    EXPECT_EQ(frame_kind(table, c.given), c.expected);
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
