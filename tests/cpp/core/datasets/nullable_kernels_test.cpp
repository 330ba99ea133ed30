/*
 * Checks that cells flagged as missing are never mistaken for the 0 stored beneath them, across
 * comparisons, number reads, summaries, grouping, cell tallies and category counts. Most tests
 * share one five-row column, in which rows 1 and 4 are flagged while row 2 holds a real 0. A
 * kernel that ignored the flags would therefore see three zeros instead of one, and the expected
 * values would fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/column_extremes.hpp"
#include "core/datasets/column_profiles.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/table.hpp"
#include "core/snapshots/data_quality_kernels.hpp"

namespace pellar::core::datasets {
namespace {

// pandas' Int64 [3, <NA>, 0, 3, <NA>] as its masked array stores it: the missing cells hold 0.
TableColumn nullable_integers() {
  TableColumn column = TableColumn::own_int64("n", {3, 0, 0, 3, 0});
  column.own_missing_flags({0, 1, 0, 0, 1});
  return column;
}

// Only the literal's integer member is set, so this helper suits integer columns. The mask is
// sized to the column's rows before the kernel fills it in place.
std::vector<std::uint8_t> compared(const TableColumn& column, CompareOp op, std::int64_t value) {
  Literal literal;
  literal.integer = value;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(column.rows()), 0);
  compare_with_literal(column, op, literal, mask);
  return mask;
}

TEST(NullableKernels, ComparisonsSelectNoMissingCellAsPandasNaDoes) {
  const TableColumn column = nullable_integers();
  struct Case {
    CompareOp op;
    std::vector<std::uint8_t> rows;
  };
  // `n == 0` would select the stored zeros under the flags; NA is unknown, "!=" included, so
  // that it selects nothing and neither does its negation.
  constexpr std::uint8_t U = kUnknownEntry;
  // The cases form pairs of opposites (equal and not equal, at most and greater, at least and
  // less). Within a pair 0 and 1 swap at the present rows, while U stays U on both sides.
  const std::vector<Case> cases = {{CompareOp::kEq, {0, U, 1, 0, U}}, {CompareOp::kNe, {1, U, 0, 1, U}},
                                   {CompareOp::kLe, {0, U, 1, 0, U}}, {CompareOp::kGt, {1, U, 0, 1, U}},
                                   {CompareOp::kGe, {1, U, 1, 1, U}}, {CompareOp::kLt, {0, U, 0, 0, U}}};
  for (const Case& one : cases) EXPECT_EQ(compared(column, one.op, 0), one.rows) << static_cast<int>(one.op);

  const TableColumn plain = TableColumn::own_int64("m", {3, 3, 3, 3, 3});
  std::vector<std::uint8_t> mask(5, 0);
  // Against a constant 3 only row 2 differs, as 0 != 3. Rows 1 and 4 stay unknown although the
  // other column has values there.
  compare_columns(column, plain, CompareOp::kNe, mask);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, U, 1, 0, U}));
  // Settling turns unknown entries into 0, leaving a plain mask of selected rows; the 1 at row 2
  // is kept.
  settle_unknown(mask);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 1, 0, 0}));
  EXPECT_TRUE(std::isnan(number_at(column, 1)));
}

TEST(NullableKernels, NumbersAndSummariesLeaveTheFlaggedCellsOut) {
  const TableColumn column = nullable_integers();
  const std::vector<double> numbers = column_numbers(column);
  EXPECT_EQ(numbers[0], 3.0);
  EXPECT_TRUE(std::isnan(numbers[1]));
  EXPECT_EQ(numbers[2], 0.0);
  // Results follow the order of the requested rows, not the column's: entry 0 is flagged row 4,
  // entry 1 is the real 0 of row 2.
  const std::vector<std::int64_t> rows = {4, 2, 1};
  const std::vector<double> at_rows = column_numbers(column, rows);
  EXPECT_TRUE(std::isnan(at_rows[0]));
  EXPECT_EQ(at_rows[1], 0.0);

  const std::optional<NumberSummary> summary = profile_summary(column);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->missing, 2);
  // The distinct values are 3 and 0; missing cells add none.
  EXPECT_EQ(summary->distinct, 2);
  EXPECT_EQ(summary->minimum, 0.0);
  EXPECT_EQ(summary->maximum, 3.0);
  // Rows 1, 3 and 4 hold missing, 3, missing, hence two missing and one distinct value.
  const std::optional<NumberSummary> some = profile_summary(column, std::vector<std::int64_t>{1, 3, 4});
  ASSERT_TRUE(some);
  EXPECT_EQ(some->missing, 2);
  EXPECT_EQ(some->distinct, 1);

  // A column whose present cells are all one value beside missing ones is not constant.
  TableColumn one_value = TableColumn::own_int64("c", {7, 0, 7});
  one_value.own_missing_flags({0, 1, 0});
  EXPECT_FALSE(all_identical_numbers(one_value));
  one_value.own_missing_flags({0, 0, 0});
  EXPECT_FALSE(all_identical_numbers(one_value));  // the stored 0 is a value now
}

TEST(NullableKernels, GroupsKeepTheMissingValueApartWithoutRows) {
  const std::optional<std::vector<ValueGroup>> groups = value_groups(nullable_integers());
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3U);  // 3, <NA>, 0 in order of first appearance
  EXPECT_EQ((*groups)[0].rows, (std::vector<std::int64_t>{0, 3}));
  EXPECT_TRUE((*groups)[1].missing);
  EXPECT_EQ((*groups)[1].first_row, 1);
  // The missing group reports where it first appears but lists no rows, so its size can't be taken
  // from them.
  EXPECT_TRUE((*groups)[1].rows.empty());
  EXPECT_EQ((*groups)[2].rows, (std::vector<std::int64_t>{2}));
}

TEST(NullableKernels, TalliesCountFlaggedCellsEmptyAndNotZero) {
  const snapshots::CellTally integers = snapshots::tally_cells(nullable_integers());
  EXPECT_EQ(integers.empty, 2);
  EXPECT_EQ(integers.zero, 1);
  const std::vector<std::uint8_t> truths = {0, 0, 1};
  // The column receives a pointer into truths, which is declared first and so outlives it.
  TableColumn truth = TableColumn::borrow_bool("b", truths.data(), 3, 1);
  truth.own_missing_flags({1, 0, 0});
  const snapshots::CellTally booleans = snapshots::tally_cells(truth);
  EXPECT_EQ(booleans.empty, 1);
  EXPECT_EQ(booleans.zero, 1);
  TableColumn floats = TableColumn::own_float64("f", {0.0, 0.0, NAN});
  floats.own_missing_flags({1, 0, 0});
  const snapshots::CellTally numbers = snapshots::tally_cells(floats);
  // The flagged 0.0 and the unflagged NaN both count as empty, leaving one real zero.
  EXPECT_EQ(numbers.empty, 2);
  EXPECT_EQ(numbers.zero, 1);
}

TEST(NullableKernels, CategoryCountsMakeTheFlaggedCellsOneMissingCategory) {
  const TableColumn first = nullable_integers();
  const TableColumn second = TableColumn::own_int64("n", {0, 5, 3});
  const std::optional<calculation_handlers::CategoryCounts> counts =
      calculation_handlers::table_category_counts(first, {}, second, {}, true);
  ASSERT_TRUE(counts);
  // Categories in order of first appearance: 3, missing, 0, then the second side's 5.
  EXPECT_EQ(counts->first, (std::vector<std::int64_t>{2, 2, 1, 0}));
  // Both count vectors share one category order, so a category absent from a side holds 0 there:
  // no missing cell here, no 5 in the first.
  EXPECT_EQ(counts->second, (std::vector<std::int64_t>{1, 0, 1, 1}));
}

}  // namespace
}  // namespace pellar::core::datasets
