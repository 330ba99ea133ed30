/*
 * Pins down who owns a column's numbers: a column holds its own vector, reads a caller's buffer in
 * place, or reads that buffer through a row order. The tests take these forms through copy, move
 * and push_back, and compare data() addresses to tell a shared buffer from a fresh copy. Each
 * buffer is declared before the columns that read it, so it outlives them. The last test checks
 * the same choice for columns filled from one column-major block.
 */
#include "core/algorithms/tree_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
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
  // Read before the move: finding the same address in the new owner shows that the allocation was
  // handed over, not copied.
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

TEST(ColumnValues, ValuesReadThroughARowOrderAreTheBufferAtTheOrdersPositions) {
  const std::vector<double> buffer = {10.0, 11.0, 12.0, 13.0};
  // An order may repeat positions and be longer than the buffer: row 0 reads buffer[3] = 13.0, row
  // 1 reads buffer[0] = 10.0, and row 4 reads buffer[3] again.
  const std::vector<std::int64_t> order = {3, 0, 2, 1, 3};
  ColumnValues ordered;
  ordered.borrow_in_order(buffer.data(), order);
  EXPECT_TRUE(ordered.borrowed());
  EXPECT_FALSE(ordered.in_row_order());
  ASSERT_EQ(ordered.size(), 5U);
  const std::vector<double> expected = {13.0, 10.0, 12.0, 11.0, 13.0};
  for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(ordered[r], expected[r]);
  // Iteration, a view and every copy read the same rows.
  EXPECT_EQ(std::vector<double>(ordered.begin(), ordered.end()), expected);
  const RowValues view = ordered;
  EXPECT_EQ(view.size(), 5U);
  EXPECT_EQ(view[0], 13.0);
  ColumnValues copy = ordered;
  // With an order, data() is still the start of the buffer, so it can't be indexed by row:
  // data()[0] is 10.0 while row 0 is 13.0.
  EXPECT_EQ(copy.data(), buffer.data());
  EXPECT_EQ(copy, expected);
  ColumnValues moved = std::move(copy);
  EXPECT_EQ(moved, expected);
  EXPECT_TRUE(copy.empty());
  // Such a column has no span of its own values; writing gathers it into held values first.
  EXPECT_THROW(static_cast<void>(ordered.in_place()), std::logic_error);
  moved.push_back(1.0);
  EXPECT_TRUE(moved.in_row_order());
  EXPECT_EQ(moved, (std::vector<double>{13.0, 10.0, 12.0, 11.0, 13.0, 1.0}));
  EXPECT_EQ(moved.in_place().size(), 6U);
}

TEST(ColumnValues, NumericColumnsOfAColumnMajorBufferAreCopiedOrReadInPlace) {
  const double data[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  for (const bool in_place : {false, true}) {
    std::vector<TreeColumn> columns(2);
    trees::fill_numeric_columns(data, 3, columns, in_place);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      EXPECT_TRUE(columns[j].numeric);
      EXPECT_EQ(columns[j].values.borrowed(), in_place);
      // Comparing against the flag checks both ways: the addresses must match when reading in
      // place and differ when copying. With 3 rows a column, column 1 starts at data + 3 and holds
      // 4.0, 5.0, 6.0.
      EXPECT_EQ(columns[j].values.data() == data + 3 * j, in_place);
      EXPECT_EQ(columns[j].values, (std::vector<double>{data[3 * j], data[3 * j + 1], data[3 * j + 2]}));
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
