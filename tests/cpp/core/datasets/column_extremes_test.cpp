/*
 * Builds small in-memory columns and checks the functions that find a column's extremes, tell
 * whether it holds one repeated number, and compare two columns row by row. Each test walks a
 * table of cases and streams a case's label, where it has one, so that a failure names the case.
 * Missing entries take three forms here: NaN among floats, a flag beside a text, and the smallest
 * int64 among date-times. Much of the coverage lies where plain `==` would mislead, as with NaN,
 * signed zeros and integers too large for a double.
 */
#include "core/datasets/column_extremes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty optional is the expected answer when no row holds a number, which keeps "nothing found"
// apart from any real extreme, infinities included.
struct ExtremeCase {
  const char* what;
  std::vector<double> values;
  std::optional<double> minimum;
  std::optional<double> maximum;
};

// The position of the extremes matters as much as their size: among the seven tail values the
// minimum -7 is in the very last row, while in the nine-row case 9 is in row 1 and -2 in row 2, so
// partial results from different places must be combined.
TEST(FloatExtreme, SkipsMissingValuesAndReadsEveryLane) {
  const std::vector<ExtremeCase> cases = {
      {"no rows", {}, std::nullopt, std::nullopt},
      {"only missing", {kNaN, kNaN}, std::nullopt, std::nullopt},
      {"one value after missing ones", {kNaN, kNaN, 3.5}, 3.5, 3.5},
      {"extremes in the tail after the lanes", {1, 2, 3, 4, 5, 6, -7}, -7.0, 6.0},
      {"extremes in different lanes", {0.5, 9, -2, 4, 8, 1, 3, 2, 7}, -2.0, 9.0},
      {"missing values between present ones", {2, kNaN, -1, kNaN, 5, kNaN}, -1.0, 5.0},
      {"infinities",
       {1, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
       -std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::infinity()},
  };
  for (const ExtremeCase& c : cases) {
    const TableColumn column = TableColumn::own_float64("x", c.values);
    // Optionals are compared whole, so an empty answer fails against a number without being
    // dereferenced. A NaN answer fails too, since NaN equals nothing. The flag picks the maximum
    // when true.
    EXPECT_EQ(float_extreme(column, false), c.minimum) << c.what;
    EXPECT_EQ(float_extreme(column, true), c.maximum) << c.what;
  }
}

TEST(FloatExtreme, AnswersTheZeroThatComesFirst) {
  // 0.0 and -0.0 are equal: the first of them in row order is the answer, as NumPy gives it.
  struct ZeroCase {
    std::vector<double> values;
    bool maximum;
    bool negative;
  };
  const std::vector<ZeroCase> cases = {
      {{1, 2, 3, 4, -0.0, 5, 0.0}, false, true},
      {{1, 2, 3, 4, 0.0, 5, -0.0}, false, false},
      {{-3, -0.0, -1, 0.0, -4}, true, true},
      {{-3, 0.0, -1, -0.0, -4}, true, false},
  };
  // The first case asks for the minimum of 1, 2, 3, 4, -0.0, 5, 0.0: -0.0 in row 4 comes before
  // 0.0 in row 6, so the sign bit must be set. Swapping the two zeros must clear it.
  for (const ZeroCase& c : cases) {
    const std::optional<double> extreme = float_extreme(TableColumn::own_float64("x", c.values), c.maximum);
    ASSERT_TRUE(extreme.has_value());
    // This passes for either zero, as 0.0 == -0.0, so only the sign bit below tells which row was
    // answered.
    EXPECT_EQ(*extreme, 0.0);
    EXPECT_EQ(std::signbit(*extreme), c.negative);
  }
}

struct IdenticalCase {
  const char* what;
  TableColumn column;
  bool identical;
};

TEST(AllIdenticalNumbers, CountsAMissingValueAsOneMoreValue) {
  // NaN rows together form one value: {NaN, NaN} is identical, {1, 1, NaN} is not. A column
  // without rows is not identical either. The last case needs integer comparison, because 2^53 + 1
  // rounds to 2^53 as a double and the two rows would look the same.
  const std::vector<IdenticalCase> cases = {
      {"no float rows", TableColumn::own_float64("x", {}), false},
      {"no integer rows", TableColumn::own_int64("x", {}), false},
      {"one float repeated", TableColumn::own_float64("x", {2, 2, 2}), true},
      {"zeros of both signs are one value", TableColumn::own_float64("x", {0.0, -0.0}), true},
      {"two floats", TableColumn::own_float64("x", {2, 2, 3}), false},
      {"only missing", TableColumn::own_float64("x", {kNaN, kNaN}), true},
      {"a value and a missing one", TableColumn::own_float64("x", {kNaN, 1}), false},
      {"a missing value after a value", TableColumn::own_float64("x", {1, 1, kNaN}), false},
      {"one integer repeated", TableColumn::own_int64("x", {7, 7, 7}), true},
      {"two integers", TableColumn::own_int64("x", {7, 7, 8}), false},
      {"integers beyond doubles' precision", TableColumn::own_int64("x", {(1LL << 53) + 1, 1LL << 53}), false},
  };
  for (const IdenticalCase& c : cases) EXPECT_EQ(all_identical_numbers(c.column), c.identical) << c.what;
}

// NaN in the same row of both columns counts as a match, although NaN == NaN is false in C++.
// Column names play no part: "a" and "b" differ in the cases that are equal. Two empty columns are
// equal, whereas one empty column is not "identical" in the test above.
TEST(EqualNumbers, MissingValuesMatchAndTypesCompareAsNumbers) {
  struct Case {
    const char* what;
    TableColumn left;
    TableColumn right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"equal floats", TableColumn::own_float64("a", {1, kNaN}), TableColumn::own_float64("b", {1, kNaN}), true},
      {"a missing value against a present one", TableColumn::own_float64("a", {1, kNaN}),
       TableColumn::own_float64("b", {1, 2}), false},
      {"different floats", TableColumn::own_float64("a", {1, 2}), TableColumn::own_float64("b", {1, 3}), false},
      {"integers against equal floats", TableColumn::own_int64("a", {1, 2}), TableColumn::own_float64("b", {1, 2}),
       true},
      {"integers against other floats", TableColumn::own_int64("a", {1, 2}), TableColumn::own_float64("b", {1, 2.5}),
       false},
      {"different row counts", TableColumn::own_int64("a", {1}), TableColumn::own_int64("b", {1, 1}), false},
      {"no rows", TableColumn::own_float64("a", {}), TableColumn::own_float64("b", {}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(equal_numbers(c.left, c.right), c.equal) << c.what;
}

// A coded column over `texts` (missing where flagged) whose values compare by `values`.
TableColumn coded(std::vector<std::string_view> texts, std::vector<std::uint8_t> missing, CodedValues values,
                  std::vector<double> numbers = {}) {
  // An empty `missing` stands for no missing rows. Where `numbers` is given, it has one entry per
  // text, with NaN at the missing one.
  TableColumn column = TableColumn::factorise("c", texts, missing);
  column.set_coded_values(values, std::move(numbers));
  return column;
}

// The answer has three states: true, false, and empty when the comparison is not decided here.
// Keep false and empty apart when adding cases: different row counts give false, but a date-time
// beside an integer gives empty even though both store 5.
TEST(EqualValues, ComparesTextsNumbersAndDatesAsPythonDoes) {
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  // This value is itself exact as a double, but its neighbour 2^53 + 1 is not, so equal doubles of
  // this size no longer prove equal numbers. The expected answer is therefore empty, even for two
  // identical columns.
  const double big = 9007199254740994.0;  // 2^53 + 2
  struct Case {
    const char* what;
    TableColumn left;
    TableColumn right;
    std::optional<bool> equal;
  };
  const std::vector<Case> cases = {
      {"texts, missing markers of other kinds alike", coded({"a", "None", "b"}, {0, 1, 0}, CodedValues::kTexts),
       coded({"a", "nan", "b"}, {0, 1, 0}, CodedValues::kTexts), true},
      {"a text differs", coded({"a", "b"}, {}, CodedValues::kTexts), coded({"a", "c"}, {}, CodedValues::kTexts), false},
      {"a text beside a missing value", coded({"a", "b"}, {}, CodedValues::kTexts),
       coded({"a", "<NA>"}, {0, 1}, CodedValues::kTexts), false},
      {"coded numbers beside floats", coded({"1", "2", "None"}, {0, 0, 1}, CodedValues::kNumbers, {1.0, 2.0, kNaN}),
       TableColumn::own_float64("f", {1.0, 2.0, kNaN}), true},
      {"coded numbers differ", coded({"1", "2"}, {}, CodedValues::kNumbers, {1.0, 2.0}),
       TableColumn::own_int64("i", {1, 3}), false},
      {"texts are no numbers", coded({"1"}, {}, CodedValues::kTexts), TableColumn::own_int64("i", {1}), false},
      {"date-times", TableColumn::own_datetime("d", {5, kNaT}), TableColumn::own_datetime("e", {5, kNaT}), true},
      {"date-times differ", TableColumn::own_datetime("d", {5, 6}), TableColumn::own_datetime("e", {5, 7}), false},
      {"row counts differ", TableColumn::own_float64("f", {1.0}), TableColumn::own_float64("g", {1.0, 2.0}), false},
      {"date-times beside numbers", TableColumn::own_datetime("d", {5}), TableColumn::own_int64("i", {5}),
       std::nullopt},
      {"coded values of other kinds", coded({"a"}, {}, CodedValues::kOther), coded({"a"}, {}, CodedValues::kOther),
       std::nullopt},
      {"numbers beyond exact doubles", TableColumn::own_float64("f", {big}), TableColumn::own_float64("g", {big}),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(equal_values(c.left, c.right), c.equal) << c.what;
}

}  // namespace
}  // namespace pellar::core::datasets
