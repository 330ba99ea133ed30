/*
 * Checks the steps that turn raw cell values into a tree's columns. Distinct values are first
 * numbered by appearance; text_order or number_order then sorts those numbers, and encode_in_order
 * rewrites each row's number as its value's rank. Purely numeric buffers skip the coding and are
 * copied column by column, and scalar_kind picks how a dtype is read.
 */
#include "core/algorithms/trees/object_codes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

using Order = std::vector<std::size_t>;

TEST(ObjectCodes, TextsSortByCodePointsAndNumbersStably) {
  const std::vector<std::string> texts = {"b", "B", "a", "\xc3\xa9", "ab", ""};
  // The result lists positions, smallest text first. The two-byte UTF-8 text comes last, so bytes
  // must compare as unsigned: as signed chars, 0xc3 would be negative and sort before the ASCII
  // letters.
  EXPECT_EQ(text_order(texts), (Order{5, 1, 2, 4, 0, 3}));
  // 0.0 and -0.0 are equal: they keep their order of first appearance.
  const std::vector<double> numbers = {3.0, -0.0, 1.5, 0.0, -7.0};
  EXPECT_EQ(number_order(numbers), (Order{4, 1, 3, 2, 0}));
  EXPECT_TRUE(text_order(std::vector<std::string>{}).empty());
}

TEST(ObjectCodes, EncodeInOrderCodesRowsByTheValuesRank) {
  // Rows hold the first-appearance numbers of "c", "a", "b" (and a missing row).
  const std::vector<std::int32_t> raw = {0, 1, -1, 0, 2};
  // order[rank] is a first-appearance number, so codes are its inverse: number 0 ("c") stands at
  // rank 2, and its rows get code 2. Missing rows stay -1.
  const Order order = {1, 2, 0};
  TreeColumn texts;
  encode_in_order(raw, order, nullptr, texts);
  EXPECT_TRUE(texts.encoded);
  EXPECT_FALSE(texts.numeric);
  EXPECT_EQ(texts.categories, 3);
  EXPECT_EQ(texts.codes, (std::vector<std::int32_t>{2, 0, -1, 2, 1}));
  EXPECT_TRUE(texts.values.empty());

  const std::vector<double> numbers = {30.0, 10.0, 20.0};
  TreeColumn values;
  // With the distinct numbers given, each row also gets its number back, looked up by the raw
  // number and not by the new code: row 0 has raw number 0, hence 30.0.
  encode_in_order(raw, number_order(numbers), &numbers, values);
  EXPECT_TRUE(values.numeric);
  EXPECT_EQ(values.codes, (std::vector<std::int32_t>{2, 0, -1, 2, 1}));
  ASSERT_EQ(values.values.size(), raw.size());
  EXPECT_EQ(values.values[0], 30.0);
  EXPECT_EQ(values.values[1], 10.0);
  EXPECT_TRUE(std::isnan(values.values[2]));
  EXPECT_EQ(values.values[4], 20.0);
}

TEST(ObjectCodes, ScalarKindFollowsTheDtypeLetter) {
  struct Case {
    const char* kind;
    std::int64_t size;
    ScalarKind expected;
  };
  const Case cases[] = {
      {"f", 8, ScalarKind::kFloat64}, {"f", 4, ScalarKind::kFloat32}, {"f", 2, ScalarKind::kFloat64},
      {"i", 8, ScalarKind::kInt},     {"u", 1, ScalarKind::kUInt},    {"b", 1, ScalarKind::kBool},
      {"O", 8, ScalarKind::kObject},  {"M", 8, ScalarKind::kObject},
  };
  for (const Case& c : cases) EXPECT_EQ(scalar_kind(c.kind, c.size), c.expected) << c.kind << c.size;
}

TEST(ObjectCodes, FillNumericColumnsReadsAColumnMajorBuffer) {
  const double data[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  std::vector<TreeColumn> columns(2);
  // Three is the row count, so column k starts at data + 3 * k.
  fill_numeric_columns(data, 3, columns);
  EXPECT_TRUE(columns[0].numeric);
  EXPECT_EQ(columns[0].values, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(columns[1].values, (std::vector<double>{4.0, 5.0, 6.0}));
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
