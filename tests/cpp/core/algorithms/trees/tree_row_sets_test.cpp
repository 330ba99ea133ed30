/*
 * Checks the helpers that pick rows of a tree node by a column's value. A node is an ascending
 * list of row numbers, and the helpers return subsets in that same order, so their results can
 * serve as nodes again. Keys are doubles for both column forms: the number itself, or the code of
 * an encoded column. A missing row matches no key, not even NaN, and lies on neither side of a
 * threshold.
 */
#include "core/algorithms/trees/tree_row_sets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tree_column_fixtures.hpp"

namespace pellar::core::algorithms::trees {
namespace {

using fixtures::coded_column;
using fixtures::kNaN;
using fixtures::values_column;

using Rows = std::vector<std::int64_t>;

TEST(TreeRowSets, RowsWithKeyPickTheNodeRowsOfOneKeyAndNoneForMissing) {
  const TreeColumn values = values_column({1.0, 2.0, kNaN, 1.0, 2.0, 1.0});
  const TreeColumn codes = coded_column({0, -1, 1, 0, 1, 1}, 2);
  const Rows node = {0, 2, 3, 4, 5};
  struct Case {
    const TreeColumn* column;
    double key;
    Rows expected;
  };
  // Row 1 also holds 2.0 but is not in the node, so only row 4 is returned for that key.
  const Case cases[] = {
      {&values, 1.0, {0, 3, 5}}, {&values, 2.0, {4}},      {&values, 7.0, {}}, {&values, kNaN, {}},
      {&codes, 0.0, {0, 3}},     {&codes, 1.0, {2, 4, 5}}, {&codes, kNaN, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_with_key(*c.column, node, c.key), c.expected) << c.key;
}

TEST(TreeRowSets, RowsByValueSplitAtTheValueAndLeaveMissingOnNeitherSide) {
  const TreeColumn column = values_column({3.0, kNaN, 1.0, 2.0, 2.5, -1.0});
  const Rows node = {0, 1, 2, 3, 4, 5};
  struct Case {
    double value;
    Rows below;
    Rows above;
  };
  // The value itself belongs to the lower side: at 2.0, row 3 goes below, and at 3.0 nothing is
  // left above. Row 1 is missing and appears in neither list.
  const Case cases[] = {
      {2.0, {2, 3, 5}, {0, 4}},
      {-5.0, {}, {0, 2, 3, 4, 5}},
      {3.0, {0, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_by_value(column, node, c.value, true), c.below) << c.value;
    EXPECT_EQ(rows_by_value(column, node, c.value, false), c.above) << c.value;
  }
  EXPECT_EQ(rows_by_value(column, Rows{1, 3}, 2.0, true), (Rows{3}));
}

TEST(TreeRowSets, SidesByKeyFollowFirstAppearanceAndSidesByThresholdAreLeftThenRight) {
  const TreeColumn column = values_column({2.0, 1.0, kNaN, 2.0, 3.0, 1.0});
  const Rows node = {0, 1, 2, 3, 5};
  // The missing value met at row 2 still opens a side of its own, but that side is empty because
  // no row matches NaN. Callers must therefore expect empty sides, and the sides may not cover the
  // node.
  EXPECT_EQ(sides_by_key(column, node), (std::vector<Rows>{{0, 3}, {1, 5}, {}}));
  EXPECT_EQ(sides_by_key(column, Rows{}), (std::vector<Rows>{}));
  const auto sides = sides_by_threshold(column, node, 1.5);
  EXPECT_EQ(sides[0], (Rows{1, 5}));
  EXPECT_EQ(sides[1], (Rows{0, 3}));
}

TEST(TreeRowSets, HoldsKeyLooksAtTheFirstRowsOnly) {
  const TreeColumn column = values_column({1.0, kNaN, 3.0, 4.0});
  EXPECT_TRUE(holds_key(column, 4, 3.0));
  // The second argument is how many leading rows to look at; 3.0 stands at row 2, just past the
  // first two.
  EXPECT_FALSE(holds_key(column, 2, 3.0));
  EXPECT_FALSE(holds_key(column, 4, 2.0));
  EXPECT_FALSE(holds_key(column, 4, kNaN));
  EXPECT_TRUE(holds_key(coded_column({-1, 2}, 3), 2, 2.0));
}

TEST(TreeRowSets, RowsAtPlacesReadTheNodeRowsAndSkipPlacesPastTheEnd) {
  const Rows node = {4, 7, 9, 12};
  // Places index into the node's list, not into the table: place 2 is row 9.
  EXPECT_EQ(rows_at_places(node, Rows{0, 2, 3}), (Rows{4, 9, 12}));
  EXPECT_EQ(rows_at_places(node, Rows{1, 4, 8}), (Rows{7}));
  EXPECT_EQ(rows_at_places(node, Rows{}), (Rows{}));
  EXPECT_EQ(rows_at_places(Rows{}, Rows{0}), (Rows{}));
}

TEST(TreeRowSets, ColumnCodesNumberDistinctValuesAscendingOrKeepTheColumnsOwn) {
  std::vector<std::int32_t> out;
  // The distinct values -2.0, 0.5 and 5.0 get codes 0, 1 and 2, and the count is returned. The
  // same vector is reused by the calls below, so each call must replace its old contents and
  // length.
  EXPECT_EQ(column_codes(values_column({5.0, -2.0, kNaN, 5.0, 0.5}), out), 3);
  EXPECT_EQ(out, (std::vector<std::int32_t>{2, 0, -1, 2, 1}));
  EXPECT_EQ(column_codes(values_column({kNaN, kNaN}), out), 0);
  EXPECT_EQ(out, (std::vector<std::int32_t>{-1, -1}));
  // An encoded column returns its number of categories, 4, even though code 2 occurs in no row.
  EXPECT_EQ(column_codes(coded_column({1, -1, 0, 3}, 4), out), 4);
  EXPECT_EQ(out, (std::vector<std::int32_t>{1, -1, 0, 3}));
}

TEST(TreeRowSets, MarkKeysSetsTheBitOnRowsOfAnyKeyAndKeepsOtherBits) {
  const TreeColumn column = values_column({1.0, 2.0, kNaN, 3.0, 1.0});
  std::vector<std::uint8_t> flags = {0, 4, 4, 0, 0};
  const std::vector<double> keys = {1.0, 3.0, kNaN};
  // The third argument is the bit's mask, not its position. Row 2 is missing and keeps its 4
  // unchanged although NaN is among the keys.
  mark_keys(column, keys, 1, flags);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 4, 4, 1, 1}));
  const std::vector<double> none;
  mark_keys(column, none, 2, flags);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 4, 4, 1, 1}));
  const TreeColumn codes = coded_column({0, -1, 1}, 2);
  std::vector<std::uint8_t> coded(3, 0);
  const std::vector<double> second = {1.0};
  // For an encoded column the key 1.0 means code 1, found at row 2, which gets the mask 2.
  mark_keys(codes, second, 2, coded);
  EXPECT_EQ(coded, (std::vector<std::uint8_t>{0, 0, 2}));
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
