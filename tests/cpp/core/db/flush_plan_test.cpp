#include "core/db/flush_plan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace pellar::core::db {
namespace {

const TableSpec* table(const char* name) {
  const TableSpec* found = find_table(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(FlushPlan, NewRowsInAddedOrderParentsFirstInRunsOfOneTable) {
  // 0 snapshot (stored) holds scan 1, which holds issues 2 and 3; project 4 is added after
  // the snapshot and holds snapshot 5 (new) and the stored snapshot 0 again.
  const std::vector<FlushNode> nodes = {
      {table("snapshot"), true, {1}}, {table("scan"), false, {2, 3}},    {table("issue"), false, {}},
      {table("issue"), false, {}},    {table("project"), false, {5, 0}}, {table("snapshot"), false, {}},
  };
  const std::vector<std::size_t> roots = {0, 4};
  const InsertPlan plan = insert_plan(nodes, roots);
  EXPECT_EQ(plan.order, (std::vector<std::size_t>{4, 5, 1, 2, 3}));
  ASSERT_EQ(plan.groups.size(), 4u);
  const std::size_t bounds[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}};
  const char* tables[] = {"project", "snapshot", "scan", "issue"};
  for (std::size_t g = 0; g < plan.groups.size(); ++g) {
    EXPECT_EQ(plan.groups[g].table, table(tables[g]));
    EXPECT_EQ(plan.groups[g].begin, bounds[g][0]);
    EXPECT_EQ(plan.groups[g].end, bounds[g][1]);
  }
}

TEST(FlushPlan, EachNodeOnceEvenInCyclesAndNothingWithoutNewRows) {
  // A parent and child holding each other, reached from both.
  const std::vector<FlushNode> cycle = {{table("scan"), false, {1}}, {table("issue"), false, {0}}};
  const std::vector<std::size_t> both = {1, 0};
  const InsertPlan plan = insert_plan(cycle, both);
  EXPECT_EQ(plan.order, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(plan.groups.size(), 2u);

  const std::vector<FlushNode> stored = {{table("users"), true, {}}};
  const std::vector<std::size_t> root = {0};
  EXPECT_TRUE(insert_plan(stored, root).order.empty());
  EXPECT_TRUE(insert_plan({}, {}).groups.empty());
}

TEST(FlushPlan, RowsOfOneTableKeepTheOrderTheyWereListedIn) {
  // Depth first: the first issue's own child comes before the second issue.
  const std::vector<FlushNode> nodes = {
      {table("scan"), false, {1, 3}},
      {table("issue"), false, {2}},
      {table("issue"), false, {}},
      {table("issue"), false, {}},
  };
  const std::vector<std::size_t> roots = {0};
  EXPECT_EQ(insert_plan(nodes, roots).order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace pellar::core::db
