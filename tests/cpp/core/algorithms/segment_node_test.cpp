/*
 * Checks how a tree node's rows are divided and how the resulting nodes are named. Small columns
 * with a missing value are split by an operator and a key, or into a list of children, and the
 * rows on each side are compared with hand-written lists. The node tests then cover which rows a
 * root holds, when X and Y share one mask, and how a child's rule grows from its parent's.
 */
#include "core/algorithms/segment_node.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace pellar::core::algorithms {
namespace {

// positions() is called twice, so both calls must give iterators into the same range.
std::vector<std::int64_t> listed(const RowMask& mask) { return {mask.positions().begin(), mask.positions().end()}; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TreeColumn numeric_column(std::vector<double> values) {
  TreeColumn column;
  column.values = std::move(values);
  column.numeric = true;
  column.reset_order();
  return column;
}

// A code of -1 stands for a missing value; the others index the categories from 0.
TreeColumn encoded_column(std::vector<std::int32_t> codes, std::int32_t categories) {
  TreeColumn column;
  column.codes = std::move(codes);
  column.encoded = true;
  column.categories = categories;
  column.reset_order();
  return column;
}

TEST(SegmentNode, SplitRowsCompareKeysOrValuesAndPutAMissingValueOnNeitherSide) {
  const TreeColumn numbers = numeric_column({1.0, kNaN, 3.0, 2.0, 3.0, 0.5});
  const TreeColumn codes = encoded_column({0, 1, -1, 1, 2, 0}, 3);
  // Row 5 is left out although its value 0.5 would pass `<= 2`, so a split that looked beyond the
  // given mask would show up.
  const RowMask rows = RowMask::from_positions(6, {0, 1, 2, 3, 4});
  struct Case {
    const TreeColumn* column;
    SplitOp op;
    double key;
    std::vector<std::int64_t> expected;
  };
  // A NaN key selects no row even for kNe, where a plain C++ `!=` against NaN would be true for
  // every row. Key 7 lies outside the three categories and also selects nothing.
  const Case cases[] = {
      {&numbers, SplitOp::kLe, 2.0, {0, 3}}, {&numbers, SplitOp::kGt, 2.0, {2, 4}},
      {&numbers, SplitOp::kEq, 3.0, {2, 4}}, {&numbers, SplitOp::kNe, 3.0, {0, 3}},
      {&numbers, SplitOp::kLe, kNaN, {}},    {&numbers, SplitOp::kNe, kNaN, {}},
      {&codes, SplitOp::kEq, 1.0, {1, 3}},   {&codes, SplitOp::kNe, 1.0, {0, 4}},
      {&codes, SplitOp::kEq, kNaN, {}},      {&codes, SplitOp::kEq, 7.0, {}},
  };
  for (const Case& c : cases) {
    const RowMask side = split_rows(*c.column, rows, c.op, c.key);
    EXPECT_EQ(listed(side), c.expected) << split_symbol(c.op) << " " << c.key;
    // The length is that of the frame, 6, and not the number of rows selected.
    EXPECT_EQ(side.length(), rows.length());
  }
}

TEST(SegmentNode, SplitChildrenFollowTheKeysAndRefuseASplitThatRepeatsTheNode) {
  const TreeColumn numbers = numeric_column({1.0, kNaN, 3.0, 2.0, 3.0, 0.5});
  const TreeColumn codes = encoded_column({0, 1, -1, 1, 2, 0}, 3);
  const TreeColumn ones = encoded_column({1, 1, 1, 1, 1, 1}, 2);
  const TreeColumn present = numeric_column({1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  const RowMask rows = RowMask::from_positions(6, {0, 1, 2, 3, 4});
  struct Case {
    const char* name;
    const TreeColumn* column;
    bool categorical;
    std::vector<double> keys;
    std::vector<std::vector<std::int64_t>> children;
  };
  // An empty list of children means the split was refused because one child would hold all five
  // rows of the node. With threshold 9 the left child has four rows, since row 1 is missing, so
  // that split stands and its right side is empty. With threshold 5 the left child would take the
  // values 1 to 5, which is the whole node.
  const Case cases[] = {
      {"one child per key, in the keys' order", &codes, true, {1.0, 0.0, kNaN}, {{1, 3}, {0}, {}}},
      {"a threshold: at or below, then above", &numbers, false, {2.0}, {{0, 3}, {2, 4}}},
      {"a missing key goes to no child", &codes, true, {0.0, 1.0, 2.0}, {{0}, {1, 3}, {4}}},
      {"a missing value goes to neither side", &numbers, false, {9.0}, {{0, 2, 3, 4}, {}}},
      {"a key every row holds repeats the node", &ones, true, {1.0, 0.0}, {}},
      {"a threshold at or above every value repeats the node", &present, false, {5.0}, {}},
  };
  for (const Case& c : cases) {
    const auto made = split_children(*c.column, rows, c.categorical, c.keys);
    ASSERT_EQ(made.size(), c.children.size()) << c.name;
    // An empty child still comes as a mask, since it is dereferenced here like the others.
    for (std::size_t k = 0; k < made.size(); ++k) EXPECT_EQ(listed(*made[k]), c.children[k]) << c.name;
  }
}

TEST(SegmentNode, SymbolsAreTheRuleOperators) {
  EXPECT_STREQ(split_symbol(SplitOp::kEq), "==");
  EXPECT_STREQ(split_symbol(SplitOp::kNe), "!=");
  EXPECT_STREQ(split_symbol(SplitOp::kLe), "<=");
  EXPECT_STREQ(split_symbol(SplitOp::kGt), ">");
}

TEST(SegmentNode, RootsHoldEveryRowAndShareXUnlessDisjoint) {
  const SegmentNode shared = SegmentNode::root(4, false, 9);
  EXPECT_EQ(shared.samples(), 4);
  EXPECT_FALSE(shared.has_own_y());
  // The addresses are compared because a shared root must return the very same mask for X and Y,
  // not an equal copy.
  EXPECT_EQ(&shared.x_rows(), &shared.y_rows());
  EXPECT_EQ(shared.segment_name, "");
  EXPECT_EQ(shared.depth, 0);

  const SegmentNode disjoint = SegmentNode::root(4, true, 9);
  EXPECT_TRUE(disjoint.has_own_y());
  EXPECT_EQ(disjoint.y_rows().count(), 9);
  // samples() counts the rows of X, so the 9 rows of Y do not change it.
  EXPECT_EQ(disjoint.samples(), 4);

  // A node without any mask is valid and counts as having no rows.
  const SegmentNode empty(nullptr, nullptr, 2, "`a` <= 1");
  EXPECT_EQ(empty.samples(), 0);
  EXPECT_FALSE(empty.has_own_y());
}

TEST(SegmentNode, ChildrenExtendTheParentsRule) {
  const SegmentNode root = SegmentNode::root(3, false, 0);
  EXPECT_EQ(root.child_name("age", "<=", "40.5"), "`age` <= 40.5");
  // The child reuses the root's mask, as the name depends on the parent's rule and not on its
  // rows. The value goes in as written, so a text must arrive with its quotes.
  const SegmentNode child(root.x, nullptr, 1, root.child_name("age", "<=", "40.5"));
  EXPECT_EQ(child.child_name("city", "==", "\"Lyon\""), "`age` <= 40.5 and `city` == \"Lyon\"");
}

}  // namespace
}  // namespace pellar::core::algorithms
