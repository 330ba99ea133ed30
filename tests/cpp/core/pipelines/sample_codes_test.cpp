/*
 * Pins how first_appearance_codes numbers the categories of a column: from 0, in the order the
 * rows first show them, with all missing values sharing one category that takes its number in
 * turn. The result is an optional holding the codes, the category count and the first row of each
 * category. It is empty for columns the function declines, so the tests check that it has a value
 * before reading it. Plain number columns come first, then dictionary columns, where row codes
 * must be translated through their entries, and finally the declined kinds.
 */
#include "core/pipelines/sample_codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::CodedValues;
using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FirstAppearanceCodes, NumbersInOrderOfFirstAppearanceWithOneMissingCategory) {
  struct Case {
    const char* name;
    TableColumn column;
    std::vector<std::int64_t> codes;
    std::int64_t categories;
  };
  std::vector<Case> cases;
  // -0.0 and 0.0 are equal and share code 2. The NaNs share code 1 although they compare unequal,
  // and the count of 3 includes them.
  cases.push_back({"floats", TableColumn::own_float64("f", {2.5, kNaN, -0.0, 0.0, 2.5, kNaN}), {0, 1, 2, 2, 0, 1}, 3});
  // Here -1 is an ordinary value, unlike the row code -1 of a dictionary column, which means
  // missing.
  cases.push_back({"integers", TableColumn::own_int64("i", {7, -1, 7, 3}), {0, 1, 0, 2}, 3});
  const std::uint8_t flags[] = {1, 0, 0, 1};
  cases.push_back({"truth values", TableColumn::borrow_bool("b", flags, 4, 1), {0, 1, 1, 0}, 2});
  for (const Case& c : cases) {
    const auto coded = first_appearance_codes(c.column);
    ASSERT_TRUE(coded.has_value()) << c.name;
    EXPECT_EQ(coded->codes, c.codes) << c.name;
    EXPECT_EQ(coded->categories, c.categories) << c.name;
  }
}

TEST(FirstAppearanceCodes, CodesOverNumbersAreOneCategoryPerValue) {
  // 1, 1.0 and True written three ways are one value; "<NA>" is missing.
  TableColumn column = TableColumn::categorical("n", {0, 3, 1, 2, 3, 0}, {"1", "1.0", "True", "<NA>"}, {0, 0, 0, 1});
  // One number per dictionary entry: entries 0 to 2 are all 1.0, so row codes 0, 3, 1, 2, 3, 0
  // become 0, 1, 0, 0, 1, 0.
  column.set_coded_values(CodedValues::kNumbers, {1.0, 1.0, 1.0, kNaN});
  const auto coded = first_appearance_codes(column);
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(coded->codes, (std::vector<std::int64_t>{0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(coded->categories, 2);
}

TEST(FirstAppearanceCodes, TextsFollowTheRowsNotTheDictionary) {
  // The dictionary's order (a pandas category order) is not the order of the rows.
  TableColumn column = TableColumn::categorical("t", {2, 0, -1, 2, 1}, {"z", "a", "m"}, {0, 0, 0});
  column.set_plain_texts(true);
  const auto coded = first_appearance_codes(column);
  ASSERT_TRUE(coded.has_value());
  // The -1 row has no dictionary entry, yet takes number 2 because it is the third distinct thing
  // met.
  EXPECT_EQ(coded->codes, (std::vector<std::int64_t>{0, 1, 2, 0, 3}));
  EXPECT_EQ(coded->categories, 4);
}

TEST(FirstAppearanceCodes, KeepsTheRowWhereEachCategoryFirstAppears) {
  struct Case {
    const char* name;
    TableColumn column;
    std::vector<std::int64_t> first_rows;
  };
  TableColumn texts = TableColumn::categorical("t", {2, 0, -1, 2, 1, -1}, {"z", "a", "m"}, {0, 0, 0});
  texts.set_plain_texts(true);
  // Two entries flagged missing (None and NaN written apart) are one category.
  TableColumn kinds = TableColumn::categorical("k", {1, 0, 2, 0, 1}, {"x", "None", "nan"}, {0, 1, 1});
  kinds.set_plain_texts(true);
  TableColumn numbers = TableColumn::categorical("n", {3, 0, 1, 2, 3}, {"1", "1.0", "2", "<NA>"}, {0, 0, 0, 1});
  numbers.set_coded_values(CodedValues::kNumbers, {1.0, 1.0, 2.0, kNaN});
  std::vector<Case> cases;
  // NaN opens a category at row 0, 2.5 at row 1 and -0.0 at row 3; 0.0 at row 4 joins the last
  // one.
  cases.push_back({"floats", TableColumn::own_float64("f", {kNaN, 2.5, kNaN, -0.0, 0.0}), {0, 1, 3}});
  cases.push_back({"texts with gaps", std::move(texts), {0, 1, 2, 4}});
  cases.push_back({"missing kinds", std::move(kinds), {0, 1}});
  cases.push_back({"codes over numbers", std::move(numbers), {0, 1, 3}});
  // A column without rows is still coded, with zero categories, rather than declined.
  cases.push_back({"no rows", TableColumn::own_int64("i", {}), {}});
  for (const Case& c : cases) {
    const auto coded = first_appearance_codes(c.column);
    ASSERT_TRUE(coded.has_value()) << c.name;
    EXPECT_EQ(coded->first_rows, c.first_rows) << c.name;
    EXPECT_EQ(static_cast<std::int64_t>(coded->first_rows.size()), coded->categories) << c.name;
  }
}

TEST(FirstAppearanceCodes, LeavesOtherValuesToTheCaller) {
  EXPECT_FALSE(first_appearance_codes(TableColumn::own_datetime("d", {1, 2})).has_value());
  // Beyond 2^53 a double cannot hold every integer. One such value declines the whole column,
  // although the 1 beside it is small.
  const std::int64_t big = (std::int64_t{1} << 53) + 2;
  EXPECT_FALSE(first_appearance_codes(TableColumn::own_int64("i", {1, big})).has_value());
  const std::vector<std::string_view> mixed = {"a", "1"};
  EXPECT_FALSE(first_appearance_codes(TableColumn::factorise("m", mixed)).has_value());
}

}  // namespace
}  // namespace pellar::core::pipelines
