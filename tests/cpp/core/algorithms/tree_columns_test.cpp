#include "core/algorithms/tree_columns.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/algorithms/trees/object_codes.hpp"

namespace pellar::core::algorithms {
namespace {

TEST(ColumnValues, HeldValuesAreCopiedWithTheColumn) {
  ColumnValues held;
  held = std::vector<double>{1.0, 2.0, 3.0};
  EXPECT_FALSE(held.borrowed());
  ColumnValues copy = held;
  EXPECT_NE(copy.data(), held.data());
  EXPECT_EQ(copy, (std::vector<double>{1.0, 2.0, 3.0}));
  const double* where = held.data();
  ColumnValues moved = std::move(held);
  EXPECT_EQ(moved.data(), where);
  EXPECT_TRUE(held.empty());
  moved.push_back(4.0);
  EXPECT_EQ(moved, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST(ColumnValues, BorrowedValuesAreReadInPlaceByEveryCopy) {
  const std::vector<double> buffer = {5.0, 6.0};
  ColumnValues borrowed;
  borrowed.borrow(buffer);
  EXPECT_TRUE(borrowed.borrowed());
  EXPECT_EQ(borrowed.data(), buffer.data());
  ColumnValues copy = borrowed;
  EXPECT_EQ(copy.data(), buffer.data());
  ColumnValues moved = std::move(copy);
  EXPECT_EQ(moved.data(), buffer.data());
  EXPECT_EQ(moved.size(), 2U);
  // Writing to a borrowed column copies it first: the buffer stays as it was.
  moved.push_back(7.0);
  EXPECT_FALSE(moved.borrowed());
  EXPECT_EQ(moved, (std::vector<double>{5.0, 6.0, 7.0}));
  EXPECT_EQ(buffer, (std::vector<double>{5.0, 6.0}));
}

TEST(ColumnValues, NumericColumnsOfAColumnMajorBufferAreCopiedOrReadInPlace) {
  const double data[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  for (const bool in_place : {false, true}) {
    std::vector<TreeColumn> columns(2);
    trees::fill_numeric_columns(data, 3, columns, in_place);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      EXPECT_TRUE(columns[j].numeric);
      EXPECT_EQ(columns[j].values.borrowed(), in_place);
      EXPECT_EQ(columns[j].values.data() == data + 3 * j, in_place);
      EXPECT_EQ(columns[j].values, (std::vector<double>{data[3 * j], data[3 * j + 1], data[3 * j + 2]}));
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
