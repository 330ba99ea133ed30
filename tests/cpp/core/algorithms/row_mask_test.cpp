#include "core/algorithms/row_mask.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::core::algorithms {
namespace {

TEST(RowMask, SameRowsAnswersWhetherFlagsMarkExactlyItsRows) {
  const RowMask mask = RowMask::from_positions(5, {1, 3});
  struct Case {
    std::vector<std::uint8_t> flags;
    bool same;
  };
  const Case cases[] = {
      {{0, 1, 0, 1, 0}, true},     {{0, 2, 0, 9, 0}, true},  // any non-zero byte marks a row
      {{0, 1, 0, 0, 0}, false},                              // a row missing
      {{1, 1, 0, 1, 0}, false},                              // a row too many
      {{0, 1, 1, 0, 0}, false},                              // as many rows, not the same
      {{0, 1, 0, 1}, false},                                 // another frame's length
      {{0, 1, 0, 1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    std::int64_t set = 0;
    for (std::uint8_t flag : c.flags) set += flag != 0 ? 1 : 0;
    std::vector<std::uint8_t> filled(5);
    mask.fill_flags(filled.data());
    EXPECT_EQ(mask.same_rows(c.flags, set), c.same) << ::testing::PrintToString(c.flags);
    EXPECT_TRUE(mask.same_rows(filled, 2));
  }
  EXPECT_TRUE(RowMask::all(0).same_rows({}, 0));
}

std::vector<std::int64_t> listed(const RowMask& mask) { return {mask.positions().begin(), mask.positions().end()}; }

TEST(RowMask, PartitionSplitsTheRangeInPlaceKeepingEachSidesOrder) {
  // Side by row: 0 left, 1 right, 2 neither.
  const std::vector<int> side_of = {1, 0, 2, 1, 0, 0, 2, 1};
  struct Case {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> left, right;
    bool ascending;  // the parent's range afterwards
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 4, 5}, {0, 3, 7}, false},
      {{1, 4, 5}, {1, 4, 5}, {}, true},  // every row on one side: the order stands
      {{2, 6}, {}, {}, true},
      {{}, {}, {}, true},
  };
  for (const Case& c : cases) {
    const RowMask mask = RowMask::from_positions(8, c.rows);
    const auto [left, right] = mask.partition([&](std::int64_t row) { return side_of[static_cast<std::size_t>(row)]; });
    EXPECT_EQ(listed(left), c.left);
    EXPECT_EQ(listed(right), c.right);
    EXPECT_TRUE(left.ascending() && right.ascending());
    EXPECT_EQ(mask.ascending(), c.ascending);
    EXPECT_EQ(left.length(), 8);
    // The parent keeps its rows: the same set, in ascending order through a list of its own.
    EXPECT_EQ(listed(mask.ascending_copy()), c.rows);
    EXPECT_EQ(mask.count(), static_cast<std::int64_t>(c.rows.size()));
    for (std::int64_t row : c.rows) EXPECT_TRUE(mask.test(row));
  }
  // The sides are ranges of the parent's list: a side split again leaves its sibling alone.
  const RowMask all = RowMask::all(8);
  const auto [low, high] = all.partition([](std::int64_t row) { return row < 4 ? 0 : 1; });
  const auto [even, odd] = low.partition([](std::int64_t row) { return row % 2 == 0 ? 0 : 1; });
  EXPECT_EQ(listed(even), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(listed(odd), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(listed(high), (std::vector<std::int64_t>{4, 5, 6, 7}));
  EXPECT_EQ(listed(all), (std::vector<std::int64_t>{0, 2, 1, 3, 4, 5, 6, 7}));
  // A mask split before gives sides of their own, ascending, its earlier sides untouched.
  const auto [first, rest] = all.partition([](std::int64_t row) { return row >= 5 ? 0 : 1; });
  EXPECT_EQ(listed(first), (std::vector<std::int64_t>{5, 6, 7}));
  EXPECT_EQ(listed(rest), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(listed(even), (std::vector<std::int64_t>{0, 2}));
  // Filtering a split mask answers ascending rows.
  EXPECT_EQ(listed(all.filter([](std::int64_t row) { return row != 3; })),
            (std::vector<std::int64_t>{0, 1, 2, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace pellar::core::algorithms
