/*
 * Exercises a table that gives each pair of object id and stack a position in the order added, and
 * finds it again by exact key, enclosing stack, kind or function name. A stack lists text entries
 * from the outside in, so a stack that is a prefix of another encloses it. The tests add keys,
 * query them, then shrink the table with retain or clear and check that positions and lookups
 * follow. A lookup without a match gives npos.
 */
#include "engine/implementations/scanner/state_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

using Stack = std::vector<std::string_view>;

TEST(StateIndex, FindsKeysByObjectAndWholeStack) {
  StateIndex index;
  const Stack outer{"f,aa"};
  const Stack inner{"f,aa", "g,bb"};
  EXPECT_EQ(index.add(1, outer, StateKind::kData), 0u);
  EXPECT_EQ(index.add(1, inner, StateKind::kModel), 1u);
  EXPECT_EQ(index.add(2, outer, StateKind::kData), 2u);
  EXPECT_EQ(index.find(1, outer), 0u);
  EXPECT_EQ(index.find(1, inner), 1u);
  // Object 2 and the inner stack are both known, but were never added together, so the pair has no
  // position.
  EXPECT_EQ(index.find(2, inner), StateIndex::npos);
  EXPECT_EQ(index.find(3, outer), StateIndex::npos);
  // Entries are compared as whole text: `f,ab` names the same function as `f,aa` and is still
  // another key.
  EXPECT_EQ(index.find(1, Stack{"f,ab"}), StateIndex::npos);
  EXPECT_EQ(index.find(1, Stack{}), StateIndex::npos);
  EXPECT_TRUE(index.has_object(2));
  EXPECT_FALSE(index.has_object(3));
  ASSERT_EQ(index.positions_of(1).size(), 2u);
  EXPECT_EQ(index.positions_of(1)[1], 1u);
}

TEST(StateIndex, DeepestEnclosingAndBestFollowPrefixesAndKinds) {
  StateIndex index;
  // The empty stack is a prefix of every stack, so position 0 encloses whatever is asked about
  // object 7. The keys have depths 0, 1 and 3, and a query of depth 2 has to fall back to depth 1.
  index.add(7, Stack{}, StateKind::kAgent);
  index.add(7, Stack{"f,1"}, StateKind::kData);
  index.add(7, Stack{"f,1", "g,2", "h,3"}, StateKind::kData);
  struct Case {
    Stack stack;
    std::optional<StateKind> kind;
    std::size_t enclosing;
    std::size_t best;
  };
  const std::vector<Case> cases = {
      {{"f,1", "g,2", "h,3", "i,4"}, std::nullopt, 2, 2},
      {{"f,1", "g,2"}, std::nullopt, 1, 1},
      {{"f,1", "g,2"}, StateKind::kAgent, 0, 0},
      {{"x,9"}, std::nullopt, 0, 0},
      {{"x,9"}, StateKind::kData, StateIndex::npos, 1},
      {{"x,9"}, StateKind::kModel, StateIndex::npos, StateIndex::npos},
  };
  // The two lookups part only when no enclosing key has the wanted kind. For `x,9` and kData,
  // deepest_enclosing finds none, while best settles for the object's first kData key, position 1
  // and not 2.
  for (const Case& c : cases) {
    EXPECT_EQ(index.deepest_enclosing(7, c.stack, c.kind), c.enclosing);
    EXPECT_EQ(index.best(7, c.stack, c.kind), c.best);
  }
  EXPECT_EQ(index.best(8, Stack{"f,1"}, std::nullopt), StateIndex::npos);
}

TEST(StateIndex, KindsFirstOfKindAndFunctions) {
  StateIndex index;
  index.add(1, Stack{"load,aa"}, StateKind::kData);
  index.add(2, Stack{"load,aa", "<loop>,#4"}, StateKind::kModel);
  index.add(1, Stack{"train,bb"}, StateKind::kData);
  EXPECT_EQ(index.of_kind(StateKind::kData), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(index.first_of_kind(1, StateKind::kData), 0u);
  EXPECT_EQ(index.first_of_kind(1, StateKind::kModel), StateIndex::npos);
  // Position 1 ends in a loop entry, which names no function, yet it counts for `load`, the entry
  // before it, and comes after position 0.
  EXPECT_EQ(index.last_in_function("load"), 1u);
  EXPECT_EQ(index.last_in_function("train"), 2u);
  EXPECT_EQ(index.last_in_function("<loop>"), StateIndex::npos);
  EXPECT_EQ(index.last_in_function("main"), StateIndex::npos);
}

TEST(StateIndex, RetainReordersAndReindexes) {
  StateIndex index;
  index.add(1, Stack{"a,1"}, StateKind::kData);
  index.add(2, Stack{"b,2"}, StateKind::kModel);
  index.add(3, Stack{"c,3"}, StateKind::kData);
  // The list holds old positions in their new order: old 2 becomes 0, old 0 becomes 1, and old 1,
  // left out, is gone from every lookup.
  index.retain({2, 0});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find(3, Stack{"c,3"}), 0u);
  EXPECT_EQ(index.find(1, Stack{"a,1"}), 1u);
  EXPECT_EQ(index.find(2, Stack{"b,2"}), StateIndex::npos);
  EXPECT_EQ(index.of_kind(StateKind::kModel).size(), 0u);
  EXPECT_EQ(index.last_in_function("b"), StateIndex::npos);
  EXPECT_EQ(index.last_in_function("a"), 1u);
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.has_object(1));
}

TEST(StateIndex, ManyKeysKeepEveryIndexThroughGrowthAndRetain) {
  // Enough keys to grow every table several times: objects whose ids share their low bits
  // (aligned addresses), each at a few stacks, one stack a prefix of the next.
  StateIndex index;
  // The stacks only view these strings, so the vector is filled before the first stack is taken
  // and not changed afterwards.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("function_" + std::to_string(i) + ",0123456789abcdef");
  constexpr std::uintptr_t kObjects = 300;
  auto stack_of = [&](std::size_t depth) { return Stack(texts.begin(), texts.begin() + depth); };
  for (std::uintptr_t object = 1; object <= kObjects; ++object) {
    for (std::size_t depth = 0; depth < 3; ++depth) {
      const StateKind kind = depth == 1 ? StateKind::kModel : StateKind::kData;
      // Each object takes three positions in a row: object 2 at depth 1 gets (2 - 1) * 3 + 1 = 4.
      EXPECT_EQ(index.add(object << 6, stack_of(depth), kind), (object - 1) * 3 + depth);
    }
  }
  ASSERT_EQ(index.size(), kObjects * 3);
  for (std::uintptr_t object = 1; object <= kObjects; ++object) {
    const std::size_t first = (object - 1) * 3;
    for (std::size_t depth = 0; depth < 3; ++depth) EXPECT_EQ(index.find(object << 6, stack_of(depth)), first + depth);
    EXPECT_EQ(index.find(object << 6, stack_of(3)), StateIndex::npos);
    EXPECT_EQ(index.find((object << 6) + 1, stack_of(0)), StateIndex::npos);
    const auto positions = index.positions_of(object << 6);
    EXPECT_EQ(std::vector<std::size_t>(positions.begin(), positions.end()),
              (std::vector<std::size_t>{first, first + 1, first + 2}));
    EXPECT_EQ(index.first_of_kind(object << 6, StateKind::kModel), first + 1);
    EXPECT_EQ(index.deepest_enclosing(object << 6, stack_of(30), std::nullopt), first + 2);
    EXPECT_EQ(index.deepest_enclosing(object << 6, stack_of(30), StateKind::kModel), first + 1);
    EXPECT_EQ(index.best(object << 6, Stack{"elsewhere,1"}, StateKind::kModel), first + 1);
  }
  EXPECT_EQ(index.of_kind(StateKind::kModel).size(), kObjects);
  // `function_1` occurs only in the stacks of depth 2, the last of which belongs to object 300, at
  // position 899. `function_2` would need depth 3, which is queried but never added.
  EXPECT_EQ(index.last_in_function("function_1"), kObjects * 3 - 1);
  EXPECT_EQ(index.last_in_function("function_2"), StateIndex::npos);

  // Every other object's deepest key, last first: each keeps its texts and its tables.
  std::vector<std::size_t> order;
  // The counter is unsigned, so it must start even: 300, 298 and so on to 2, then 0 ends the loop.
  // From an odd start it would step from 1 past zero to a huge value and go on.
  for (std::uintptr_t object = kObjects; object >= 1; object -= 2) order.push_back((object - 1) * 3 + 2);
  index.retain(order);
  ASSERT_EQ(index.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uintptr_t object = kObjects - 2 * i;
    EXPECT_EQ(index.find(object << 6, stack_of(2)), i);
    EXPECT_EQ(index.find(object << 6, stack_of(1)), StateIndex::npos);
    EXPECT_EQ(index.depth_at(i), 2u);
    ASSERT_EQ(index.positions_of(object << 6).size(), 1u);
    EXPECT_EQ(index.positions_of(object << 6)[0], i);
    EXPECT_FALSE(index.has_object((object - 1) << 6));
  }
  EXPECT_EQ(index.last_in_function("function_1"), order.size() - 1);
  EXPECT_EQ(index.add(7, stack_of(2), StateKind::kAgent), order.size());
  EXPECT_EQ(index.find(7, stack_of(2)), order.size());
}

TEST(StateIndex, FunctionNamesOfEntries) {
  struct Case {
    std::string_view entry;
    std::string_view name;
  };
  // The name is what stands before the last comma, so `a,b,c` gives `a,b`. It is empty when there
  // is no comma, nothing follows it, or the entry is a bracketed loop.
  const std::vector<Case> cases = {
      {"fit_model,0123abcd", "fit_model"}, {"main", ""}, {"<loop header>,#12", ""}, {"a,b,c", "a,b"}, {"x,", ""}};
  for (const Case& c : cases) EXPECT_EQ(function_name_of(c.entry), c.name) << c.entry;
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
