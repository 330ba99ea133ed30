#include "core/pipelines/distinct_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

constexpr std::uint8_t kTruthValues[] = {1, 0, 1};

TEST(ValueDifference, ListsTheMissingValuesOnceAscendingWithTheMarkerLast) {
  struct Case {
    const char* label;
    TableColumn first, second;
    std::vector<std::size_t> present;  // positions among the first column's distinct values
    bool missing;
  };
  std::vector<Case> cases;
  // 3, 1, 2, 1 against 2: 1 and 3, each once, ascending.
  cases.push_back(
      {"numbers", TableColumn::own_float64("f", {3, 1, 2, 1}), TableColumn::own_int64("i", {2}), {1, 0}, false});
  // A NaN only in the first column is its marker, listed last.
  cases.push_back({"marker on one side",
                   TableColumn::own_float64("f", {kNaN, 4, kNaN}),
                   TableColumn::own_float64("g", {5}),
                   {0},
                   true});
  cases.push_back({"marker on both sides",
                   TableColumn::own_float64("f", {kNaN, 4}),
                   TableColumn::own_float64("g", {kNaN}),
                   {0},
                   false});
  // True is the number 1.
  cases.push_back({"truth values against integers",
                   TableColumn::borrow_bool("b", kTruthValues, 3, 1),
                   TableColumn::own_int64("i", {1, 7}),
                   {1},
                   false});
  cases.push_back(
      {"-0.0 is 0.0", TableColumn::own_float64("f", {-0.0, 5}), TableColumn::own_float64("g", {0.0}), {1}, false});
  cases.push_back({"date-times",
                   TableColumn::own_datetime("d", {30, kNaT, 10, 20}),
                   TableColumn::own_datetime("e", {20}),
                   {1, 0},
                   true});
  // Date-times are never numbers: every date-time, ascending.
  cases.push_back(
      {"kinds differ", TableColumn::own_datetime("d", {50, 20}), TableColumn::own_int64("i", {20}), {1, 0}, false});
  for (const Case& c : cases) {
    const auto first = distinct_values(c.first);
    const auto second = distinct_values(c.second);
    ASSERT_TRUE(first && second) << c.label;
    const ValueDifference difference = value_difference(*first, *second);
    EXPECT_EQ(difference.present, c.present) << c.label;
    EXPECT_EQ(difference.missing, c.missing) << c.label;
  }
}

TEST(DistinctValues, KeepsTheFirstRowOfEachValueAndOfTheFirstMissingOne) {
  const auto values = distinct_values(TableColumn::own_float64("f", {7, kNaN, 1, 7, kNaN, 1.0, 2}));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->numbers, (std::vector<double>{7, 1, 2}));
  EXPECT_EQ(values->rows, (std::vector<std::int64_t>{0, 2, 6}));
  EXPECT_TRUE(values->has_missing);
  EXPECT_EQ(values->first_missing_row, 1);
}

TEST(DistinctValues, LeavesColumnsItCannotCompareToTheCaller) {
  // Coded values, and integers a double does not hold exactly.
  const TableColumn texts = TableColumn::categorical("t", {0, 1}, {"a", "b"}, {0, 0});
  EXPECT_FALSE(distinct_values(texts).has_value());
  const std::int64_t big = std::int64_t{1} << 53;
  EXPECT_FALSE(distinct_values(TableColumn::own_int64("i", {big + 1, big})).has_value());
  EXPECT_TRUE(distinct_values(TableColumn::own_int64("i", {big - 1, -(big - 1)})).has_value());
}

TEST(DistinctValues, ComparesCodedTextsByCodePoint) {
  // "é" (C3 A9) and "😀" (F0 9F 98 80) sort after every ASCII letter, as Python sorts them.
  TableColumn first = TableColumn::categorical("t", {0, 1, 2, 3, 1, 4},
                                               {"z", "\xc3\xa9", "None", "a", "\xf0\x9f\x98\x80"}, {0, 0, 1, 0, 0});
  first.set_coded_values(datasets::CodedValues::kTexts);
  TableColumn second = TableColumn::categorical("u", {0, 1}, {"a", "q"}, {0, 0});
  second.set_coded_values(datasets::CodedValues::kTexts);
  const auto left = distinct_values(first);
  const auto right = distinct_values(second);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->kind, ValueKind::kTexts);
  EXPECT_EQ(left->rows, (std::vector<std::int64_t>{0, 1, 3, 5}));
  EXPECT_EQ(left->first_missing_row, 2);
  const ValueDifference difference = value_difference(*left, *right);
  // z, é, 😀 by code point: positions 0 (z), 1 (é), 3 (😀) among the distinct values.
  EXPECT_EQ(difference.present, (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_TRUE(difference.missing);
  // Texts never equal numbers: all of the texts, in their order.
  const auto numbers = distinct_values(TableColumn::own_float64("n", {1.0}));
  EXPECT_EQ(value_difference(*left, *numbers).present, (std::vector<std::size_t>{2, 0, 1, 3}));
}

}  // namespace
}  // namespace pellar::core::pipelines
