/*
 * Checks how the columns of arrays get their names. Plain labels serve where nothing better is
 * known; an array made from a named table may keep that table's names, once the one parent of its
 * shape is chosen and each of its columns is paired with one column of the table. The order test
 * serves columns that were rescaled and so no longer equal their source. Where more than one
 * answer would fit, the helpers return nullopt and make no guess.
 */
#include "engine/entities/scanner/feature_names.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pellar::engine::entities::scanner {
namespace {

using Names = std::vector<std::string>;

TEST(FeatureNames, ColumnsAreNumberedWithTheValuesKind) {
  // The two numbers are the first and the last index, both included: 1 to 3 gives three names and
  // 0 to 0 gives one. A last index of -1 is below the first, so the list is empty.
  EXPECT_EQ(numbered_feature_names("ndarray_", "int64", 1, 3),
            (Names{"ndarray_int64_col1", "ndarray_int64_col2", "ndarray_int64_col3"}));
  EXPECT_EQ(numbered_feature_names("tensor_", "float32", 0, 0), (Names{"tensor_float32_col0"}));
  EXPECT_TRUE(numbered_feature_names("tensor_", "float32", 0, -1).empty());
}

TEST(FeatureNames, FlattenedColumnsCountFromZero) {
  EXPECT_EQ(flattened_column_labels(3), (Names{"col_0", "col_1", "col_2"}));
  EXPECT_TRUE(flattened_column_labels(0).empty());
}

TEST(FeatureNames, AnArrayKeepsTheNamesOfTheOneParentShapedAlike) {
  // train_test_split(X, y): the features' parts follow X, the labels' parts follow y.
  const std::vector<ArrayParent> split{{2, 3, true}, {1, 1, true}};
  // A parent is given as its dimensions, its columns and whether these are named; the result is
  // its position in the list, not its shape.
  EXPECT_EQ(array_parent_named_alike(2, 3, split), 0U);
  EXPECT_EQ(array_parent_named_alike(1, 1, split), 1U);
  // A one-column table is two-dimensional: the labels beside it are still told apart.
  EXPECT_EQ(array_parent_named_alike(1, 1, {{2, 1, true}, {1, 1, true}}), 1U);
  // Unnamed parents, other shapes, or two that fit: positions only.
  EXPECT_EQ(array_parent_named_alike(2, 3, {{2, 3, false}, {1, 1, true}}), std::nullopt);
  EXPECT_EQ(array_parent_named_alike(2, 2, split), std::nullopt);
  EXPECT_EQ(array_parent_named_alike(2, 3, {{2, 3, true}, {2, 3, true}}), std::nullopt);
  EXPECT_EQ(array_parent_named_alike(2, 3, {}), std::nullopt);
}

TEST(FeatureNames, EachColumnOfAnArrayComesFromOneColumnOfTheTable) {
  using Equal = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(columns_taken(Equal{{2}, {4}, {7}}), (std::vector<std::size_t>{2, 4, 7}));
  EXPECT_EQ(columns_taken(Equal{{5}}), (std::vector<std::size_t>{5}));
  // A column made anew, a column equal to two of the table's, one column taken twice.
  EXPECT_EQ(columns_taken(Equal{{2}, {}, {7}}), std::nullopt);
  // Inner list i holds the table's columns equal to column i of the array. One undecided column,
  // here 3 or 4, voids the whole answer, the clear match 2 included.
  EXPECT_EQ(columns_taken(Equal{{2}, {3, 4}}), std::nullopt);
  EXPECT_EQ(columns_taken(Equal{{2}, {2}}), std::nullopt);
  EXPECT_EQ(columns_taken(Equal{}), std::nullopt);
}

TEST(FeatureNames, ColumnsAreComparedUpToABound) {
  EXPECT_TRUE(columns_worth_comparing(3, 8));
  EXPECT_TRUE(columns_worth_comparing(64, 64));
  // An array of 64 columns is still compared with a table of 64, one of 65 is not. A zero on
  // either side leaves no pair to compare.
  EXPECT_FALSE(columns_worth_comparing(65, 64));
  EXPECT_FALSE(columns_worth_comparing(0, 8));
  EXPECT_FALSE(columns_worth_comparing(3, 0));
}

TEST(FeatureNames, ARescaledColumnFollowsTheOrderOfItsSource) {
  using Column = std::vector<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Column ages{30, 52, 18, 30, 41};
  struct Case {
    const char* what;
    Column source;
    Column derived;
    bool follows;
  };
  // Ties matter in one direction only. Rows equal in the source must stay equal, so the two ages
  // of 30 may not become -0.4 and -0.3, while values the source tells apart may be rounded
  // together. In the case of one row out of order, age 41 gets 1.4, above the 1.3 of age 52. Gaps
  // follow the same pattern: one may be filled, none may appear.
  const std::vector<Case> cases{
      {"standardised", ages, {-0.4, 1.3, -1.2, -0.4, 0.6}, true},
      {"the column itself", ages, ages, true},
      {"rounding ties two values the source tells apart", {1.0, 1.0 + 1e-12, 2.0}, {0.0, 0.0, 1.0}, true},
      {"gaps kept where they were", {1, nan, 3}, {-1, nan, 1}, true},
      {"a constant column scaled to zeros", {5, 5, 5}, {0, 0, 0}, true},
      {"reversed", ages, {0.4, -1.3, 1.2, 0.4, -0.6}, false},
      {"one row out of order", ages, {-0.4, 1.3, -1.2, -0.4, 1.4}, false},
      {"equal sources, two values", ages, {-0.4, 1.3, -1.2, -0.3, 0.6}, false},
      {"a gap filled", {1, nan, 3}, {-1, 0, 1}, true},
      {"a gap made", {1, 2, 3}, {-1, nan, 1}, false},
      {"another length", ages, {1, 2}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(follows_order_of(c.source, c.derived), c.follows) << c.what;
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
