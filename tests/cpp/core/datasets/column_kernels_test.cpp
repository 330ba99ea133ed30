/*
 * Checks the kernels that turn column comparisons and category codes into row masks, then the
 * statistics that read columns as numbers and decide how far a value may lie out before it counts
 * as an outlier. A mask has one entry per row: 1, 0, or kUnknownEntry where a comparison met a
 * missing value. Columns of narrower or unsigned types are stored widened and carry a source tag
 * that changes how they compare. The statistical tests draw their samples from seeded generators,
 * so the order of the draws is part of each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/errors.hpp"
#include "common/pcg64.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
// 2^63 is the first unsigned value that does not fit an int64. Its bits are those of the smallest
// int64, the same pattern as kNaT.
constexpr std::uint64_t kHighBit = std::uint64_t{1} << 63;

// Only the integer field is set, so this relies on a default-constructed Literal being of the
// integer kind.
Literal integer_literal(std::int64_t value) {
  Literal literal;
  literal.integer = value;
  return literal;
}

Literal float_literal(double value) {
  Literal literal;
  // The kind has to be set along with the number, because a literal keeps integers and floats in
  // separate fields.
  literal.kind = Literal::Kind::kFloat;
  literal.number = value;
  return literal;
}

// An int64 column holding unsigned 64-bit values (as a widened uint64 column does).
TableColumn unsigned_column(const std::vector<std::uint64_t>& values) {
  // The conversion keeps the 64 bits and changes only their reading: 2^63 becomes the smallest
  // int64 and 2^63 + 1 the one after it.
  std::vector<std::int64_t> bits(values.begin(), values.end());
  TableColumn column = TableColumn::own_int64("u", std::move(bits));
  // Without this tag the stored bits would read as signed, and 2^63 > -1 would come out false.
  column.set_source(StorageKind::kUnsigned, 8);
  return column;
}

// A float32 column widened into float64 (as the table keeps it).
TableColumn float32_column(const std::vector<float>& values) {
  // Widening is exact, so 0.1F becomes about 0.10000000149, which is not the double 0.1. The
  // source tag set next is what lets a comparison use float precision.
  TableColumn column = TableColumn::own_float64("f32", std::vector<double>(values.begin(), values.end()));
  column.set_source(StorageKind::kFloat, 4);
  return column;
}

struct LiteralCase {
  const char* name;
  TableColumn column;
  CompareOp op;
  Literal literal;
  Mask expected;
};

TEST(ConditionKernels, ComparesEachColumnTypeWithALiteralAsNumPyDoes) {
  // The byte 2 is deliberate: any non-zero byte must count as true, so row 2 is expected to equal
  // the literal 1.
  const std::vector<std::uint8_t> flags = {1, 0, 2};
  // With a stride of 2 the three rows are 1.0, 2.0 and 3.0, and each 99.0 is padding between them.
  // Both buffers are declared before `cases`, so they outlive the columns built on their pointers.
  const std::vector<double> strided = {1.0, 99.0, 2.0, 99.0, 3.0, 99.0};
  // Several cases hinge on one rounding step. 2^62 + 1 would turn into 2^62 as a double; 2^63 - 1
  // and 2^63 would both turn into 2^63, yet only the first equals the largest int64. In the
  // float32 case 0.1F equals the literal 0.1 only once the literal is rounded to float.
  const std::vector<LiteralCase> cases = {
      {"NaN is unknown, also beside !=",
       TableColumn::own_float64("f", {1.0, kNaN, 3.5, -2.0}),
       CompareOp::kNe,
       integer_literal(1),
       {0, kUnknownEntry, 1, 1}},
      {"float below a float",
       TableColumn::own_float64("f", {1.0, kNaN, 3.5, -2.0}),
       CompareOp::kLt,
       float_literal(3.5),
       {1, kUnknownEntry, 0, 1}},
      {"a NaN literal leaves every row unknown",
       TableColumn::own_float64("f", {1.0, 2.0}),
       CompareOp::kNe,
       float_literal(kNaN),
       {kUnknownEntry, kUnknownEntry}},
      {"strided float",
       TableColumn::borrow_float64("f", strided.data(), 3, 2),
       CompareOp::kGe,
       integer_literal(2),
       {0, 1, 1}},
      {"int64 exactly beyond doubles",
       TableColumn::own_int64("i", {(std::int64_t{1} << 62) + 1, 5}),
       CompareOp::kEq,
       integer_literal((std::int64_t{1} << 62) + 1),
       {1, 0}},
      {"int64 against a float", TableColumn::own_int64("i", {1, 2, 3}), CompareOp::kGt, float_literal(1.5), {0, 1, 1}},
      {"uint64 at and above 2^63",
       unsigned_column({kHighBit, kHighBit + 1, 3}),
       CompareOp::kGt,
       integer_literal(-1),
       {1, 1, 1}},
      {"uint64 equal to a large literal",
       unsigned_column({kHighBit - 1, kHighBit}),
       CompareOp::kEq,
       integer_literal(std::numeric_limits<std::int64_t>::max()),
       {1, 0}},
      {"bool as 0 and 1",
       TableColumn::borrow_bool("b", flags.data(), 3, 1),
       CompareOp::kEq,
       integer_literal(1),
       {1, 0, 1}},
      {"bool against a float",
       TableColumn::borrow_bool("b", flags.data(), 3, 1),
       CompareOp::kLt,
       float_literal(0.5),
       {0, 1, 0}},
      {"float32 takes the literal at its precision",
       float32_column({0.1F, 0.2F}),
       CompareOp::kEq,
       float_literal(0.1),
       {1, 0}},
  };
  for (const LiteralCase& c : cases) {
    // The caller sizes the mask to the column's rows before the call, and the kernel fills it in
    // place.
    Mask mask(static_cast<std::size_t>(c.column.rows()));
    compare_with_literal(c.column, c.op, c.literal, mask);
    EXPECT_EQ(mask, c.expected) << c.name;
  }
}

TEST(ConditionKernels, ContiguousFloatsCompareAsOneByOne) {
  // Lengths around the vector width, NaN and infinities at every place of a group of eight.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> pattern = {0.5, kNaN, -1.0, 2.0, inf, 0.5, -inf, -0.0, 3.0, kNaN, 0.0};
  // Zero rows must work too. The other lengths fall below, on and past multiples of eight, so
  // whole groups and leftover rows are both compared.
  for (std::size_t rows : {0, 1, 7, 8, 9, 16, 23, 64}) {
    std::vector<double> values(rows);
    // As 7 and 11 share no factor, any eleven rows in a row visit each pattern entry once, in the
    // order 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4. Longer columns thus put the special values at
    // shifting places within a group.
    for (std::size_t i = 0; i < rows; ++i) values[i] = pattern[(i * 7) % pattern.size()];
    const TableColumn column = TableColumn::own_float64("f", values);
    for (CompareOp op :
         {CompareOp::kEq, CompareOp::kNe, CompareOp::kLt, CompareOp::kLe, CompareOp::kGt, CompareOp::kGe}) {
      for (double operand : {0.5, 0.0, kNaN, inf}) {
        // The mask starts out filled with 7, neither 0 nor 1, so a row left unwritten cannot pass
        // for an answer of 0 or 1.
        Mask mask(rows, 7);
        compare_with_literal(column, op, float_literal(operand), mask);
        for (std::size_t i = 0; i < rows; ++i) {
          const double v = values[i];
          // The scalar operators serve as the reference. They also settle the zeros: -0.0 == 0.0
          // holds, so the -0.0 rows match the operand 0.0.
          const bool expected = op == CompareOp::kEq   ? v == operand
                                : op == CompareOp::kNe ? v != operand
                                : op == CompareOp::kLt ? v < operand
                                : op == CompareOp::kLe ? v <= operand
                                : op == CompareOp::kGt ? v > operand
                                                       : v >= operand;
          // Missing is decided before the operator's result is used, because NaN != 0.5 is true in
          // C++ while the mask must say unknown.
          const bool missing = std::isnan(v) || std::isnan(operand);
          ASSERT_EQ(mask[i], missing    ? kUnknownEntry
                             : expected ? 1
                                        : 0)
              << rows << " rows, row " << i << ", operator " << operator_text(op) << ", operand " << operand;
        }
      }
    }
  }
}

// Texts and date-times are refused rather than compared, even though date-times are stored as
// integers. Columns of different lengths, here one row against two, are refused as well.
TEST(ConditionKernels, RefusesColumnsWithoutNumbers) {
  const std::vector<std::string_view> texts = {"a"};
  Mask mask(1);
  EXPECT_THROW(compare_with_literal(TableColumn::factorise("c", texts), CompareOp::kEq, integer_literal(1), mask),
               common::InvalidArgument);
  EXPECT_THROW(compare_with_literal(TableColumn::own_datetime("d", {0}), CompareOp::kEq, integer_literal(0), mask),
               common::InvalidArgument);
  EXPECT_THROW(
      compare_columns(TableColumn::own_int64("a", {1}), TableColumn::own_int64("b", {1, 2}), CompareOp::kEq, mask),
      common::InvalidArgument);
}

TEST(ConditionKernels, ComparesColumnsExactlyWhenBothAreIntegral) {
  Mask mask(3);
  compare_columns(TableColumn::own_int64("l", {1, 5, 3}), TableColumn::own_float64("r", {2.0, 4.0, kNaN}),
                  CompareOp::kGt, mask);
  // Row by row: 1 > 2.0 is false, 5 > 4.0 is true, and the NaN on the right makes the last row
  // unknown.
  EXPECT_EQ(mask, (Mask{0, 1, kUnknownEntry}));
  // 2^63 as an unsigned value is above every int64; as a double both sides would be 2^63.
  compare_columns(unsigned_column({kHighBit, 1, 0}),
                  TableColumn::own_int64("i", {std::numeric_limits<std::int64_t>::max(), 1, -1}), CompareOp::kGt, mask);
  // The last row compares an unsigned 0 with -1. Converting -1 to unsigned, as C++ does for mixed
  // operands, would make it 2^64 - 1 and turn the expected 1 into 0. The same mask is reused, so
  // no entry of the earlier comparison may survive.
  EXPECT_EQ(mask, (Mask{1, 0, 1}));
}

// A code indexes the table, and code -1 takes the separate entry passed after it. With the table
// {1, 0} and 1 for missing, the codes 0, -1, 1, 0 give 1, 1, 0, 1.
TEST(ConditionKernels, MasksFromCategoricalOrInt64Codes) {
  const std::vector<std::uint8_t> table = {1, 0};
  Mask four(4);
  mask_from_codes(TableColumn::own_int64("codes", {0, -1, 1, 0}), table, 1, four);
  EXPECT_EQ(four, (Mask{1, 1, 0, 1}));
  mask_from_codes(TableColumn::categorical("c", {1, 0, -1, 0}, {"x", "y"}, {}), table, 0, four);
  EXPECT_EQ(four, (Mask{0, 1, 0, 1}));
  // Negation works in place, turning 0, 1, 0, 1 into 1, 0, 1, 0. The count and the positions below
  // depend on that having happened.
  negate(four);
  EXPECT_EQ(count_set(four), 2);
  EXPECT_EQ(set_positions(four), (std::vector<std::int64_t>{0, 2}));
}

TEST(ColumnStatistics, ReadsEveryNumericTypeAsNumbers) {
  const std::vector<std::uint8_t> flags = {1, 0};
  // 2^63 is a power of two and so exact as a double, which allows comparison with ==.
  EXPECT_EQ(column_numbers(unsigned_column({kHighBit, 2})), (std::vector<double>{9223372036854775808.0, 2.0}));
  EXPECT_EQ(column_numbers(TableColumn::borrow_bool("b", flags.data(), 2, 1)), (std::vector<double>{1.0, 0.0}));
  const std::vector<double> stamps = column_numbers(TableColumn::own_datetime("d", {5, kNaT}));
  // The entries are checked one at a time because comparing whole vectors would fail on NaN. The
  // missing date-time must not come out as the huge negative number that marks it.
  EXPECT_EQ(stamps[0], 5.0);
  EXPECT_TRUE(std::isnan(stamps[1]));
  const std::vector<std::string_view> texts = {"a"};
  EXPECT_TRUE(std::isnan(column_numbers(TableColumn::factorise("c", texts))[0]));
}

TEST(ColumnStatistics, ReadsNumbersAtGivenRowsInTheirOrder) {
  // A strided float64 column (every other double of the buffer) and an unsigned one.
  const std::vector<double> buffer = {1.5, -1.0, kNaN, -1.0, 3.0, -1.0};
  const TableColumn strided = TableColumn::borrow_float64("f", buffer.data(), 3, 2);
  // Row 2 is asked for twice and out of order. The result follows the request, repeats included,
  // so it reads 3.0, 1.5, 3.0.
  const std::vector<std::int64_t> rows = {2, 0, 2};
  const std::vector<double> taken = column_numbers(strided, rows);
  ASSERT_EQ(taken.size(), 3U);
  EXPECT_EQ(taken[0], 3.0);
  EXPECT_EQ(taken[1], 1.5);
  EXPECT_EQ(taken[2], 3.0);
  const std::vector<std::int64_t> second = {1, 0};
  EXPECT_EQ(column_numbers(unsigned_column({kHighBit, 7}), second), (std::vector<double>{7.0, 9223372036854775808.0}));
  EXPECT_TRUE(std::isnan(column_numbers(strided, std::vector<std::int64_t>{1})[0]));
  // An empty list of rows means no rows here, not the whole column.
  EXPECT_TRUE(column_numbers(strided, std::vector<std::int64_t>{}).empty());
}

TEST(ColumnStatistics, DistinctIntegersAndRangesAreExact) {
  const TableColumn wide = unsigned_column({kHighBit + 5, 1, kHighBit + 5, 0});
  // A 128-bit integer holds the full range of both int64 and uint64, so one result type serves
  // both. As a double, 2^63 + 5 would round to 2^63 and fail the check below.
  const std::vector<__int128> distinct = sorted_distinct_integers(wide);
  ASSERT_EQ(distinct.size(), 3U);
  EXPECT_EQ(distinct[2], static_cast<__int128>(kHighBit + 5));
  const auto range = integer_range(TableColumn::own_int64("i", {3, -7, 2}));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->first, -7);
  EXPECT_EQ(range->second, 3);
  // Without rows there is no smallest or largest value, so the range is empty rather than a pair
  // of zeros.
  EXPECT_FALSE(integer_range(TableColumn::own_int64("i", {})).has_value());
  const std::vector<std::uint8_t> flags = {1, 1, 0};
  EXPECT_EQ(sorted_distinct_integers(TableColumn::borrow_bool("b", flags.data(), 3, 1)), (std::vector<__int128>{0, 1}));
}

}  // namespace
}  // namespace pellar::core::datasets

// The chance of 0.01 is shared among n values and two tails. For n = 1 each tail gets 0.005, which
// gives 2.576; for n = 400 it gets 0.0000125, which gives 4.215.
TEST(ColumnStatistics, ChanceBoundIsTheBonferroniNormalQuantile) {
  // scipy.stats.norm.isf(0.01 / (2 n)) for n = 1, 400, 4,000 and 10^6.
  struct Case {
    std::int64_t present;
    double bound;
  };
  for (const Case& c : {Case{1, 2.575829303548901}, Case{400, 4.214799669992512}, Case{4000, 4.7081297157535635},
                        Case{1000000, 5.73072886823629}}) {
    EXPECT_NEAR(pellar::core::datasets::chance_z_bound(c.present), c.bound, 1e-12) << c.present;
  }
  // With no values there is nothing to divide the chance among, so zero is expected instead of an
  // infinity or NaN.
  EXPECT_EQ(pellar::core::datasets::chance_z_bound(0), 0.0);
  // A bound grows with the sample, as the tails of larger clean samples reach further.
  EXPECT_LT(pellar::core::datasets::chance_z_bound(10), pellar::core::datasets::chance_z_bound(11));
}

// For 4,000 values the chance bound is about 4.708. A threshold of 3 is raised to it, 6 already
// lies above it and stays, and 2 and 0 are returned as given although they lie below. With no
// values the bound is 0, so 3 stays 3.
TEST(ColumnStatistics, OutlierLimitRaisesOnlyOutlierThresholds) {
  EXPECT_EQ(pellar::core::datasets::outlier_z_limit(2.0, 4000), 2.0);
  EXPECT_EQ(pellar::core::datasets::outlier_z_limit(0.0, 4000), 0.0);
  EXPECT_DOUBLE_EQ(pellar::core::datasets::outlier_z_limit(3.0, 4000), pellar::core::datasets::chance_z_bound(4000));
  EXPECT_EQ(pellar::core::datasets::outlier_z_limit(6.0, 4000), 6.0);
  EXPECT_EQ(pellar::core::datasets::outlier_z_limit(3.0, 0), 3.0);
}

TEST(ColumnStatistics, OutlierLimitIsTheBoundOfAllTheColumnsTestedTogether) {
  using pellar::core::datasets::chance_z_bound;
  using pellar::core::datasets::outlier_z_limit;
  // Testing 99 columns divides the 0.01 once more, by 99, before it is divided among the values,
  // so the limit rises with the number of columns.
  EXPECT_DOUBLE_EQ(outlier_z_limit(3.0, 200000, 99), chance_z_bound(200000, 0.01 / 99));
  EXPECT_GT(outlier_z_limit(3.0, 200000, 99), outlier_z_limit(3.0, 200000, 1));
  // A column count of zero acts as one, which avoids dividing the chance by zero.
  EXPECT_DOUBLE_EQ(outlier_z_limit(3.0, 200000, 0), outlier_z_limit(3.0, 200000, 1));
  // A lower threshold asks for a share of the values whatever the number of columns.
  EXPECT_EQ(outlier_z_limit(2.0, 200000, 99), 2.0);
}

TEST(ColumnStatistics, TheSkewedBodyBoundIsANormalSamplesOnceInAHundred) {
  using pellar::core::datasets::extremes_expected;
  using pellar::core::datasets::skewed_body_bound;
  // Small samples keep the bound of 0.25; it narrows with the rows down to 0.1.
  EXPECT_DOUBLE_EQ(skewed_body_bound(50), 0.25);
  EXPECT_NEAR(skewed_body_bound(400), 0.138, 0.001);
  EXPECT_DOUBLE_EQ(skewed_body_bound(3000), 0.1);
  // One generator feeds the whole test, so adding or moving a draw changes every later sample,
  // including the hundred normal ones.
  pellar::common::Pcg64 random(11);
  std::vector<double> gamma8;
  std::vector<double> ages;
  for (int i = 0; i < 3000; ++i) {
    // A gamma of shape 8 as a sum of eight exponentials: octile skewness about 0.13.
    double sum = 0.0;
    // Taking -log(1 - u) turns a uniform draw into an exponential one, and a draw of 0 gives
    // log(1) = 0 rather than the log of zero.
    for (int k = 0; k < 8; ++k) sum -= std::log(1.0 - random.uniform());
    gamma8.push_back(10.0 * sum);
    // Whole ages spread evenly from 18 to 79: a flat, symmetric body that must not count as
    // skewed.
    ages.push_back(std::floor(18.0 + 62.0 * random.uniform()));
  }
  // At 3,000 rows the bound is 0.1, so a skewness of about 0.13 exceeds it. Under the bound of
  // 0.25 for small samples the same shape would not.
  EXPECT_TRUE(extremes_expected(gamma8));
  EXPECT_FALSE(extremes_expected(ages));
  // Short of a long tail: a rule that judges the values beyond the bound by their tail does
  // not excuse them.
  using pellar::core::datasets::SkewBound;
  EXPECT_FALSE(extremes_expected(gamma8, SkewBound::kLongTail));
  // Of a hundred clean normal samples of 3,000 values, none or a few are taken as skewed.
  int skewed = 0;
  for (int run = 0; run < 100; ++run) {
    std::vector<double> normal;
    for (int i = 0; i < 3000; ++i) normal.push_back(random.normal());
    skewed += extremes_expected(normal) ? 1 : 0;
  }
  // About one in a hundred is expected by chance, so the test tolerates up to three instead of
  // demanding none.
  EXPECT_LE(skewed, 3);
}

TEST(ColumnStatistics, ExtremesAreExpectedOfFlagsAndSkewedBodies) {
  using pellar::core::datasets::extremes_expected;
  using pellar::core::datasets::outlier_z_limit;
  pellar::common::Pcg64 random(7);
  std::vector<double> normal;
  std::vector<double> lognormal;
  std::vector<double> flag;
  std::vector<double> planted;
  for (int i = 0; i < 4000; ++i) {
    const double z = random.normal();
    // Both columns come from the same z, so they rank their rows alike and differ only in shape:
    // symmetric here, long-tailed after the exponential.
    normal.push_back(50.0 + 10.0 * z);
    lognormal.push_back(std::exp(3.0 + z));
    // A label of about 4% ones.
    flag.push_back(random.uniform() < 0.04 ? 1.0 : 0.0);
    // A normal column with twenty values put a thousand times too large.
    planted.push_back(i % 200 == 0 ? 50000.0 : normal.back());
  }
  EXPECT_FALSE(extremes_expected(normal));
  EXPECT_TRUE(extremes_expected(lognormal));
  EXPECT_TRUE(extremes_expected(flag));
  EXPECT_FALSE(extremes_expected(planted));
  // Counts of events of mean 4 (a Poisson tail), unless a few planted counts blow their variance up.
  std::vector<double> counts;
  for (int i = 0; i < 4000; ++i) {
    int count = 0;
    // Exponential gaps of mean 1 are added up until they pass 4.0, and the number of arrivals
    // before that is a Poisson count of mean 4.
    for (double time = -std::log(1.0 - random.uniform()); time < 4.0; time -= std::log(1.0 - random.uniform())) ++count;
    counts.push_back(static_cast<double>(count));
  }
  EXPECT_TRUE(extremes_expected(counts));
  // Twenty counts of 500 lift the variance from about 4 to over 1,200, far from a Poisson's, where
  // variance equals mean.
  for (int i = 0; i < 4000; i += 200) counts[static_cast<std::size_t>(i)] = 500.0;
  EXPECT_FALSE(extremes_expected(counts));
  EXPECT_FALSE(extremes_expected(std::vector<double>{}));
  // A constant column counts as one whose extremes are expected, while an empty one does not.
  EXPECT_TRUE(extremes_expected(std::vector<double>{2.0, 2.0, 2.0}));
  // At outlier thresholds a skewed column has no outliers; a share threshold is taken as given.
  EXPECT_EQ(outlier_z_limit(3.0, lognormal), std::numeric_limits<double>::infinity());
  EXPECT_EQ(outlier_z_limit(2.0, lognormal), 2.0);
  // Given the values themselves, the function takes their number as the sample size, so a
  // symmetric column gets the plain bound for 4,000.
  EXPECT_DOUBLE_EQ(outlier_z_limit(3.0, normal), pellar::core::datasets::chance_z_bound(4000));
}
