/*
 * Checks whether two columns hold equal values row by row, with three possible answers. True and
 * false are verdicts, while an empty result means that the two kinds are not compared at all.
 * Numbers, truth values, date-times and texts are covered, and a missing value makes the columns
 * differ even from themselves. The cases sit in one table, and each names itself when it fails.
 */
#include "core/pipelines/identical_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

using datasets::TableColumn;

constexpr std::uint8_t kTruth[] = {1, 0};

// The values are given as signed bit patterns, so -1 stands for 2^64 - 1 once the column is marked
// as unsigned.
TableColumn unsigned_64(std::vector<std::int64_t> bits) {
  TableColumn column = TableColumn::own_int64("u", std::move(bits));
  column.set_source(datasets::StorageKind::kUnsigned, 8);
  return column;
}

TEST(IdenticalColumns, ComparesRowByRowAsNumPyEqualDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t nat = std::numeric_limits<std::int64_t>::min();
  const std::int64_t big = (std::int64_t{1} << 53) + 1;  // a double holds it as 2^53
  struct Case {
    const char* label;
    TableColumn first, second;
    std::optional<bool> identical;
  };
  std::vector<Case> cases;
  // The second row pairs -0.0 with 0.0, which are equal as numbers though their bits differ.
  cases.push_back(
      {"same floats", TableColumn::own_float64("a", {1.5, -0.0}), TableColumn::own_float64("b", {1.5, 0.0}), true});
  cases.push_back({"a NaN is never identical", TableColumn::own_float64("a", {nan, 1}),
                   TableColumn::own_float64("b", {nan, 1}), false});
  cases.push_back(
      {"integers beside floats", TableColumn::own_int64("a", {1, 2}), TableColumn::own_float64("b", {1, 2}), true});
  // The neighbours 2^53 + 1 and 2^53 would be equal as doubles, so this fails if integers are
  // compared through floating point.
  cases.push_back(
      {"integers exactly", TableColumn::own_int64("a", {big}), TableColumn::own_int64("b", {big - 1}), false});
  // Unsigned 64-bit beside signed: compared as values, so 2^64 - 1 is not -1.
  cases.push_back({"unsigned beside signed", unsigned_64({big, 7}), TableColumn::own_int64("b", {big, 7}), true});
  // Both columns store the same bits, so a comparison of raw storage would wrongly call them
  // identical.
  cases.push_back({"unsigned from 2^63 beside signed", unsigned_64({-1}), TableColumn::own_int64("b", {-1}), false});
  cases.push_back({"both unsigned", unsigned_64({-1}), unsigned_64({-1}), true});
  // An integer beside a float is a double, where 2^53 + 1 and 2^53 meet.
  cases.push_back({"integer beside float", TableColumn::own_int64("a", {big}),
                   TableColumn::own_float64("b", {9007199254740992.0}), true});
  cases.push_back({"truth values are 1 and 0", TableColumn::borrow_bool("a", kTruth, 2, 1),
                   TableColumn::own_int64("b", {1, 0}), true});
  cases.push_back(
      {"one row differs", TableColumn::own_int64("a", {1, 2, 3}), TableColumn::own_int64("b", {1, 2, 4}), false});
  // Different lengths are a verdict of false, not an empty result, even where the shared rows
  // agree.
  cases.push_back({"lengths differ", TableColumn::own_int64("a", {1}), TableColumn::own_int64("b", {1, 1}), false});
  cases.push_back({"date-times", TableColumn::own_datetime("a", {5, 6}), TableColumn::own_datetime("b", {5, 6}), true});
  cases.push_back({"a NaT is never identical", TableColumn::own_datetime("a", {nat}),
                   TableColumn::own_datetime("b", {nat}), false});
  // The stored integers are both 5, but a time and a number have no common meaning to compare.
  cases.push_back({"date-times beside numbers", TableColumn::own_datetime("a", {5}), TableColumn::own_int64("b", {5}),
                   std::nullopt});
  cases.push_back(
      {"categories", TableColumn::categorical("a", {0}, {"x"}, {0}), TableColumn::own_int64("b", {5}), std::nullopt});
  auto texts = [](std::vector<std::int32_t> codes, std::vector<std::string> dictionary) {
    std::vector<std::uint8_t> missing(dictionary.size(), 0);
    // A dictionary that ends in \"None\" has that last entry marked as missing. The text must come
    // last to be recognised.
    if (!dictionary.empty() && dictionary.back() == "None") missing.back() = 1;
    TableColumn column = TableColumn::categorical("t", std::move(codes), std::move(dictionary), std::move(missing));
    column.set_coded_values(datasets::CodedValues::kTexts);
    return column;
  };
  // Texts compare by their characters, whatever code each column gave them.
  cases.push_back({"texts numbered apart", texts({0, 1, 0}, {"a", "b"}), texts({1, 0, 1}, {"b", "a"}), true});
  cases.push_back({"one text differs", texts({0, 1}, {"a", "b"}), texts({0, 0}, {"a"}), false});
  // Codes and dictionaries agree in full here, so the missing second row alone makes the answer
  // false.
  cases.push_back(
      {"a missing text is never identical", texts({0, 1}, {"a", "None"}), texts({0, 1}, {"a", "None"}), false});
  cases.push_back({"texts beside numbers", texts({0}, {"1"}), TableColumn::own_int64("b", {1}), std::nullopt});
  for (const Case& c : cases) EXPECT_EQ(identical_columns(c.first, c.second), c.identical) << c.label;
}

}  // namespace
}  // namespace pellar::core::pipelines
