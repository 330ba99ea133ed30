#include "spark/calculation_handlers/side_cell_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Row;

const plans::ColumnTypes kTypes = {{"age", "double"}, {"region", "string"}, {"visits", "long"}, {"flag", "boolean"}};

Row cell_row(std::int64_t slot, std::int64_t cell, std::int64_t bits, std::int64_t rows) {
  return Row{Cell::whole(0), Cell::whole(slot), Cell::whole(cell), Cell::whole(bits), Cell::whole(rows)};
}

TEST(SideCellCounts, TheSidesOfTreesWhoseNodesShareRowsFallInRunsOfNodesApart) {
  // Two trees' level: one splits at `age`, the other at `region`; the root's sides ask both.
  const std::vector<std::string> conditions = {
      "`age` <= 40.0",
      "`age` > 40.0",
      "`age` <= 40.0 and `visits` == 2",
      "`region` == 'east' and `age` <= 30.0",
      "`age` > 40.0 and `region` != 'west'",
      "`region` != 'east' and `visits` != 2",
      "`age` <= 40.0 and `visits` != 2",
  };
  const std::vector<CellGroup> groups = cell_groups(conditions, kTypes);
  ASSERT_EQ(groups.size(), 3u);
  // The root's sides first, then the nodes at `age`; the nodes at `region` share rows with both.
  EXPECT_EQ(groups[0].conditions, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(groups[1].conditions, (std::vector<std::size_t>{2, 4, 6}));
  EXPECT_EQ(groups[2].conditions, (std::vector<std::size_t>{3, 5}));
  std::vector<std::size_t> every;
  for (const CellGroup& group : groups) {
    EXPECT_EQ(group.layout.sides.size(), group.conditions.size());
    EXPECT_TRUE(cell_layout(std::vector<std::string>(1, conditions[group.conditions.front()]), kTypes).has_value());
    every.insert(every.end(), group.conditions.begin(), group.conditions.end());
  }
  std::sort(every.begin(), every.end());
  EXPECT_EQ(every, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(groups[1].layout.nodes.size(), 2u);
  // One side outside the cells' form leaves every side to the conditions' own plans.
  std::vector<std::string> with_flag = conditions;
  with_flag.push_back("`age` > 40.0 and `flag` == 1");
  EXPECT_TRUE(cell_groups(with_flag, kTypes).empty());
  EXPECT_TRUE(cell_groups(std::vector<std::string>{"`age` <= 40.0 or `age` > 60.0"}, kTypes).empty());
}

TEST(SideCellCounts, EachSideSumsTheRowsAndHitsOfItsCells) {
  const std::vector<std::string> conditions = {"`region` == 'east' and `age` <= 30.0",
                                               "`region` == 'east' and `age` > 30.0",
                                               "`region` != 'east' and `age` <= 30.0"};
  const std::optional<CellLayout> layout = cell_layout(conditions, kTypes);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->features.size(), 2u);  // region, age; a node's slot of `age` is node * 2 + 1
  const std::int64_t east = 1;
  const std::int64_t other = 3;
  const std::int64_t hit = kHitBit;
  const std::int64_t privileged = kPrivilegedBit;
  const std::int64_t unprivileged = kUnprivilegedBit;
  // Cells of `age`: -1 missing, 0 at or below 30, 1 above.
  const std::vector<Row> rows = {
      cell_row(east, 0, privileged | hit, 3),
      cell_row(east, 0, privileged, 2),
      cell_row(east, 0, unprivileged, 4),
      cell_row(east, 0, unprivileged | hit, 1),
      cell_row(east, 1, privileged | hit, 5),
      cell_row(east, -1, unprivileged | hit, 7),
      cell_row(other, 0, privileged, 6),
      cell_row(other, -1, unprivileged | hit, 2),
      cell_row(other, 1, privileged | hit, 9),  // the node's rows above 30 are no side's
      cell_row(7, 0, hit, 100),                 // a slot outside the layout is read as nothing
  };
  EXPECT_EQ(cell_counts_from(*layout, rows), (std::vector<std::int64_t>{10, 5, 6}));
  const std::vector<ConditionHits> sides = cell_hits_from(*layout, rows, false);
  ASSERT_EQ(sides.size(), 3u);
  EXPECT_EQ(sides[0].rows, 10);
  EXPECT_EQ(sides[0].hits, 4);
  EXPECT_EQ(sides[1].hits, 5);
  EXPECT_EQ(sides[2].rows, 6);
  EXPECT_EQ(sides[2].hits, 0);
  const std::vector<ConditionHits> groups = cell_hits_from(*layout, rows, true);
  ASSERT_EQ(groups.size(), 6u);
  EXPECT_EQ(groups[0].rows, 5);  // privileged, then unprivileged, per side
  EXPECT_EQ(groups[0].hits, 3);
  EXPECT_EQ(groups[1].rows, 5);
  EXPECT_EQ(groups[1].hits, 1);
  EXPECT_EQ(groups[4].rows, 6);
  EXPECT_EQ(groups[5].rows, 0);
  // A row in both groups (members in common) counts in each.
  const std::vector<Row> both = {cell_row(east, 1, privileged | unprivileged | hit, 2)};
  const std::vector<ConditionHits> shared = cell_hits_from(*layout, both, true);
  EXPECT_EQ(shared[2].rows, 2);
  EXPECT_EQ(shared[3].hits, 2);
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
