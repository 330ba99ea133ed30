#include "core/pipelines/distinct_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::CodedValues;
using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

TableColumn texts(std::vector<std::int32_t> codes, std::vector<std::string> dictionary) {
  std::vector<std::uint8_t> missing(dictionary.size(), 0);
  TableColumn column = TableColumn::categorical("t", std::move(codes), std::move(dictionary), std::move(missing));
  column.set_coded_values(CodedValues::kTexts);
  return column;
}

TableColumn coded_numbers(std::vector<std::int32_t> codes, std::vector<std::string> dictionary,
                          std::vector<double> numbers) {
  std::vector<std::uint8_t> missing(dictionary.size(), 0);
  for (std::size_t i = 0; i < numbers.size(); ++i) missing[i] = std::isnan(numbers[i]) ? 1 : 0;
  TableColumn column = TableColumn::categorical("n", std::move(codes), std::move(dictionary), std::move(missing));
  column.set_coded_values(CodedValues::kNumbers, std::move(numbers));
  return column;
}

TEST(ValueDifference, ListsTheMissingValuesOnceAscendingWithTheMarkerLast) {
  struct Case {
    const char* label;
    TableColumn first, second;
    std::vector<std::size_t> present;  // positions among the first column's distinct values
    bool missing;
  };
  std::vector<Case> cases;
  // "z" "a" "m" and a missing cell against "m" "q" "b": a and z, ascending; both sides miss a value.
  cases.push_back({"texts", texts({0, 1, 1, -1, 2}, {"z", "a", "m"}), texts({0, 1, 2, -1}, {"m", "q", "b"}), {1, 0},
                   false});
  cases.push_back({"texts, marker on one side", texts({0, -1}, {"b"}), texts({0}, {"c"}), {0}, true});
  // 3, 1, 2, 1 against 2: 1 and 3; 1.0 and True are the value 1.
  cases.push_back({"numbers", TableColumn::own_float64("f", {3, 1, 2, 1}), TableColumn::own_int64("i", {2}), {1, 0},
                   false});
  cases.push_back({"coded numbers against floats",
                   coded_numbers({0, 1, 2, 3}, {"1", "True", "4", "<NA>"}, {1.0, 1.0, 4.0, kNaN}),
                   TableColumn::own_float64("f", {1.0, kNaN}), {1}, false});
  cases.push_back({"-0.0 is 0.0", TableColumn::own_float64("f", {-0.0, 5}), TableColumn::own_float64("g", {0.0}), {1},
                   false});
  cases.push_back({"date-times", TableColumn::own_datetime("d", {30, kNaT, 10, 20}),
                   TableColumn::own_datetime("e", {20}), {1, 0}, true});
  // Texts are never numbers: every text, ascending.
  cases.push_back({"kinds differ", texts({0, 1}, {"b", "1"}), TableColumn::own_int64("i", {1}), {1, 0}, false});
  for (const Case& c : cases) {
    const auto first = distinct_values(c.first);
    const auto second = distinct_values(c.second);
    ASSERT_TRUE(first && second) << c.label;
    const ValueDifference difference = value_difference(*first, *second);
    EXPECT_EQ(difference.present, c.present) << c.label;
    EXPECT_EQ(difference.missing, c.missing) << c.label;
  }
}

TEST(DistinctValues, KeepsFirstAppearanceOrderAndCountsOneMissingMarker) {
  const auto values = distinct_values(coded_numbers({2, 0, 1, 3, 0}, {"1", "True", "7", "nan"}, {1, 1, 7, kNaN}));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->numbers, (std::vector<double>{7, 1}));
  EXPECT_TRUE(values->has_missing);
  EXPECT_EQ(values->size(), 2u);
}

TEST(DistinctValues, LeavesColumnsItCannotCompareToTheCaller) {
  // Mixed texts and numbers, and integers a double does not hold exactly.
  const TableColumn mixed = TableColumn::categorical("m", {0, 1}, {"a", "1"}, {0, 0});
  EXPECT_FALSE(distinct_values(mixed).has_value());
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  EXPECT_FALSE(distinct_values(TableColumn::own_int64("i", {big, big - 1})).has_value());
  EXPECT_TRUE(distinct_values(TableColumn::own_int64("i", {big - 2, -(big - 2)})).has_value());
}

}  // namespace
}  // namespace pellar::core::pipelines
