/*
 * Exercises the walks over a lineage graph: shortest distances, descent, common ancestors, nodes
 * between two others, and the plan that takes nameless nodes out. The walks are templates that
 * take the graph as a policy type, here one over integers whose parents sit in a global map. The
 * fixture empties that map before each test, and a test fills it before its first walk. Results
 * are compared as sets where their order does not matter.
 */
#include "engine/entities/scanner/lineage_walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace pellar::engine::entities::scanner {
namespace {

// A lineage of integer nodes; parents[n] lists the parents of n.
std::map<int, std::vector<int>> g_parents;

// Tells the walks the node type, how to hash and compare nodes, and how to list parents. No graph
// object is passed to a walk, so the static function has to read the global map.
struct IntGraph {
  using Node = int;
  using Hash = std::hash<int>;
  using Equal = std::equal_to<int>;
  template <class F>
  static void for_each_parent(int node, F&& visit) {
    // Looking up a node without an entry adds an empty list, so roots need none. Such an insertion
    // leaves references into a std::map valid, so a visitor may ask for other parents while this
    // loop runs.
    for (int parent : g_parents[node]) visit(parent);
  }
};

std::set<int> as_set(const std::vector<int>& nodes) { return {nodes.begin(), nodes.end()}; }

class LineageWalksTest : public ::testing::Test {
 protected:
  void SetUp() override { g_parents.clear(); }
};

TEST_F(LineageWalksTest, DistancesAreTheShortestPathsAndExcludeTheStart) {
  // 4 -> {3, 1}; 3 -> {2}; 2 -> {1}
  g_parents = {{4, {3, 1}}, {3, {2}}, {2, {1}}};
  auto distances = ancestor_distances<IntGraph>(4);
  EXPECT_EQ(distances.size(), 3u);
  EXPECT_EQ(distances.at(3), 1u);
  EXPECT_EQ(distances.at(2), 2u);
  // The direct link from 4 wins over the path through 3 and 2, which takes three steps.
  EXPECT_EQ(distances.at(1), 1u);
}

TEST_F(LineageWalksTest, CyclesEndEveryWalk) {
  g_parents = {{1, {2}}, {2, {1}}};
  auto distances = ancestor_distances<IntGraph>(1);
  EXPECT_EQ(distances.size(), 1u);
  EXPECT_EQ(distances.at(2), 1u);
  EXPECT_TRUE(is_descendant<IntGraph>(1, 2));
  // The loop leads back to 1, yet a node is not its own descendant.
  EXPECT_FALSE(is_descendant<IntGraph>(1, 1));
  EXPECT_TRUE(nodes_between<IntGraph>(1, 2).empty());
  // A member is redundant when another member descends from it. In a loop this holds for both, so
  // a caller that drops them all is left with none.
  EXPECT_EQ(as_set(redundant_members<IntGraph>({1, 2})), (std::set<int>{1, 2}));
}

TEST_F(LineageWalksTest, LowestCommonAncestorsDropRedundantOnes) {
  // x, y -> m -> r; u, v -> r1, r2
  g_parents = {{10, {20}}, {11, {20}}, {20, {30}}, {40, {50, 51}}, {41, {50, 51}}};
  // Node 30 is shared as well, but it is an ancestor of 20 and so not among the lowest. Nodes 50
  // and 51 are unrelated, and both stay.
  EXPECT_EQ(as_set(lowest_common_ancestors<IntGraph>(10, 11)), (std::set<int>{20}));
  EXPECT_EQ(as_set(lowest_common_ancestors<IntGraph>(40, 41)), (std::set<int>{50, 51}));
  EXPECT_EQ(as_set(lowest_common_ancestors<IntGraph>(10, 10)), (std::set<int>{10}));
  EXPECT_TRUE(lowest_common_ancestors<IntGraph>(10, 40).empty());
}

TEST_F(LineageWalksTest, NodesBetweenAreStrictlyInsideThePaths) {
  // diamond: 4 -> {2, 3} -> 1; and 5 -> {1, 6}, 6 -> {1}
  g_parents = {{4, {2, 3}}, {2, {1}}, {3, {1}}, {5, {1, 6}}, {6, {1}}};
  EXPECT_EQ(as_set(nodes_between<IntGraph>(4, 1)), (std::set<int>{2, 3}));
  // The direct link from 5 to 1 does not hide the longer path through 6.
  EXPECT_EQ(as_set(nodes_between<IntGraph>(5, 1)), (std::set<int>{6}));
  EXPECT_TRUE(nodes_between<IntGraph>(2, 1).empty());
  EXPECT_TRUE(nodes_between<IntGraph>(4, 99).empty());
}

TEST_F(LineageWalksTest, LineageCollectionHoldsEachNodeAndLinkOnce) {
  g_parents = {{4, {2, 3}}, {2, {1}}, {3, {1}}};
  auto collection = collect_lineage<IntGraph>(4);
  EXPECT_EQ(as_set(collection.nodes), (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(collection.nodes.size(), 4u);
  // Node 1 is reached through both 2 and 3: it is stored once, but each of the two links to it
  // counts.
  EXPECT_EQ(collection.edges.size(), 4u);
}

TEST_F(LineageWalksTest, NamelessRemovalPlansEveryLevelAndEndsOnLoops) {
  // Named: 1 and 100; nameless: 2, 3 (a loop 2 <-> 3), 4. Start 100 -> {4, 1}; 4 -> {3}; 3 -> {2}; 2 -> {3, 1}
  g_parents = {{100, {4, 1}}, {4, {3}}, {3, {2}}, {2, {3, 1}}};
  auto nameless = [](int node) { return node >= 2 && node <= 4; };
  auto plan = plan_nameless_removal<IntGraph>(100, nameless);
  std::map<int, std::pair<std::set<int>, std::set<int>>> by_node;
  for (const auto& step : plan) by_node[step.node] = {as_set(step.dropped), as_set(step.gained)};
  EXPECT_EQ(by_node.at(100).first, (std::set<int>{4}));
  // The walk passes over 4, 3 and 2 until it meets the named node 1. The gained set may hold a
  // parent the node has already, as 100 has 1, so applying a step must tolerate duplicates.
  EXPECT_EQ(by_node.at(100).second, (std::set<int>{1}));
  EXPECT_EQ(by_node.at(4).second, (std::set<int>{1}));
  // Inside the loop 2 and 3 drop each other; the walk must remember visited nodes, or it would
  // circle between them.
  EXPECT_EQ(by_node.at(3).first, (std::set<int>{2}));
  EXPECT_EQ(by_node.at(2).first, (std::set<int>{3}));
  EXPECT_EQ(by_node.at(2).second, (std::set<int>{1}));
}

TEST_F(LineageWalksTest, LongChainsNeedNoRecursion) {
  // Nodes 0 to 199999 form one chain. A walk that called itself once a level could exhaust the
  // stack here; the start is not counted, hence 199999 ancestors.
  for (int i = 1; i < 200000; ++i) g_parents[i] = {i - 1};
  EXPECT_EQ(ancestor_distances<IntGraph>(199999).size(), 199999u);
  EXPECT_TRUE(is_descendant<IntGraph>(199999, 0));
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
