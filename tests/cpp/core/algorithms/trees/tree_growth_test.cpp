#include "core/algorithms/trees/tree_growth.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

// A tree given as the number of children each node makes, in the order nodes are met
// depth first (each node's children right after its own subtree position); ids are handed
// out as children are made, and the steps write what the loop asks, in order.
class ScriptedTree : public GrowthSteps {
 public:
  ScriptedTree(std::vector<std::size_t> counts, std::set<std::size_t> missing, std::set<std::size_t> kept)
      : counts_(std::move(counts)), missing_(std::move(missing)), kept_(std::move(kept)) {}

  std::size_t split(std::size_t node) override {
    log += "s" + std::to_string(node) + " ";
    return script_ < counts_.size() ? counts_[script_++] : 0;
  }
  std::optional<std::size_t> make_child(std::size_t node, std::size_t k) override {
    const std::size_t id = ++last_;
    log += "m" + std::to_string(node) + "." + std::to_string(k);
    if (missing_.contains(id)) {
      log += "x ";
      return std::nullopt;
    }
    log += "=" + std::to_string(id) + " ";
    return id;
  }
  bool descend(std::size_t child) override { return !kept_.contains(child); }

  std::string log;

 private:
  std::vector<std::size_t> counts_;
  std::set<std::size_t> missing_;
  std::set<std::size_t> kept_;
  std::size_t script_ = 0;
  std::size_t last_ = 0;
};

TEST(TreeGrowth, GrowsDepthFirstInEitherChildCreationOrder) {
  struct Case {
    const char* name;
    ChildCreation creation;
    std::vector<std::size_t> counts;
    std::set<std::size_t> missing;
    std::set<std::size_t> kept;
    const char* log;
  };
  const Case cases[] = {
      {"a leaf root", ChildCreation::kAtSplit, {0}, {}, {}, "s0 "},
      {"a leaf root", ChildCreation::kBeforeSubtree, {0}, {}, {}, "s0 "},
      {"two levels, children listed together",
       ChildCreation::kAtSplit,
       {2, 2, 0, 0, 0},
       {},
       {},
       "s0 m0.0=1 m0.1=2 s1 m1.0=3 m1.1=4 s3 s4 s2 "},
      {"two levels, each child before its subtree",
       ChildCreation::kBeforeSubtree,
       {2, 2, 0, 0, 0},
       {},
       {},
       "s0 m0.0=1 s1 m1.0=2 s2 m1.1=3 s3 m0.1=4 s4 "},
      {"three children of one node",
       ChildCreation::kBeforeSubtree,
       {3, 0, 0, 0},
       {},
       {},
       "s0 m0.0=1 s1 m0.1=2 s2 m0.2=3 s3 "},
      {"a missing side is skipped", ChildCreation::kAtSplit, {2, 0}, {1}, {}, "s0 m0.0x m0.1=2 s2 "},
      {"a kept child is not split", ChildCreation::kBeforeSubtree, {2, 0}, {}, {1}, "s0 m0.0=1 m0.1=2 s2 "},
      {"a kept child made at the split", ChildCreation::kAtSplit, {2, 1, 0}, {}, {1}, "s0 m0.0=1 m0.1=2 s2 m2.0=3 s3 "},
  };
  for (const Case& c : cases) {
    ScriptedTree tree(c.counts, c.missing, c.kept);
    grow_depth_first(tree, 0, c.creation);
    EXPECT_EQ(tree.log, c.log) << c.name;
  }
}

TEST(TreeGrowth, DeepChainsGrowWithoutRecursion) {
  // One child per node, far deeper than a recursive walk could go on a thread's stack.
  constexpr std::size_t kDepth = 200000;
  std::vector<std::size_t> counts(kDepth, 1);
  counts.push_back(0);
  for (ChildCreation creation : {ChildCreation::kAtSplit, ChildCreation::kBeforeSubtree}) {
    ScriptedTree tree(counts, {}, {});
    grow_depth_first(tree, 0, creation);
    EXPECT_TRUE(tree.log.ends_with("m199999.0=200000 s200000 ")) << static_cast<int>(creation);
  }
}

TEST(TreeGrowth, ListsATreeGrownALevelAtATimeInDepthFirstOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::size_t>> children;  // ids in the order a level growth made them
    std::vector<std::size_t> listing;
  };
  const Case cases[] = {
      {"no node", {}, {}},
      {"a leaf root", {{}}, {0}},
      {"one split", {{1, 2}, {}, {}}, {0, 1, 2}},
      // Levels: 0 | 1 2 | 3 4 (of 1) 5 6 (of 2) | 7 8 (of 3): depth first lists 3's children
      // before 2's.
      {"three levels", {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {}, {}, {}, {}, {}}, {0, 1, 2, 3, 4, 7, 8, 5, 6}},
      {"a node with one child", {{1}, {2, 3}, {}, {}}, {0, 1, 2, 3}},
      {"only the right side splits", {{1, 2}, {}, {3, 4}, {}, {5, 6}, {}, {}}, {0, 1, 2, 3, 4, 5, 6}},
      {"both sides split, the left deeper",
       {{1, 2}, {3, 4}, {5, 6}, {}, {7, 8}, {}, {}, {}, {}},
       {0, 1, 2, 3, 4, 7, 8, 5, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(depth_first_listing(c.children), c.listing) << c.name;
}

TEST(TreeGrowth, TheListingIsTheOrderTheDepthFirstGrowthMakes) {
  // A tree of every node splitting to depth four but for a few leaves, grown depth first: the
  // ids it hands out, read back level by level, list again in the growth's own order.
  const std::set<std::size_t> leaves = {2, 5, 9};
  std::vector<std::vector<std::size_t>> made(1);
  std::vector<std::size_t> depth(1, 0);
  const auto split = [&](std::size_t node) -> std::size_t { return depth[node] < 4 && !leaves.contains(node) ? 2 : 0; };
  const auto make_child = [&](std::size_t node, std::size_t) -> std::optional<std::size_t> {
    const std::size_t id = made.size();
    made.emplace_back();
    depth.push_back(depth[node] + 1);
    made[node].push_back(id);
    return id;
  };
  grow_depth_first(0, ChildCreation::kAtSplit, split, make_child, [](std::size_t) { return true; });
  // Renumber level by level (breadth first), as a level growth hands out ids.
  std::vector<std::size_t> level_id(made.size());
  std::vector<std::size_t> queue = {0};
  for (std::size_t at = 0; at < queue.size(); ++at) {
    level_id[queue[at]] = at;
    for (std::size_t child : made[queue[at]]) queue.push_back(child);
  }
  std::vector<std::vector<std::size_t>> by_level(made.size());
  for (std::size_t id = 0; id < made.size(); ++id) {
    for (std::size_t child : made[id]) by_level[level_id[id]].push_back(level_id[child]);
  }
  const std::vector<std::size_t> listing = depth_first_listing(by_level);
  ASSERT_EQ(listing.size(), made.size());
  for (std::size_t k = 0; k < listing.size(); ++k) EXPECT_EQ(listing[k], level_id[k]) << k;
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
