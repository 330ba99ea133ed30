/*
 * Checks an index from rule text to list position, and the decision taken when a segment is merged
 * into that list. Entries are read in list order, a lookup returns a position or nothing, and
 * merge_step turns that answer into a join, an append or a fresh read.
 */
#include "core/pipelines/segment_rule_index.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(SegmentRuleIndex, FindsTheFirstEntryOfEachTextRule) {
  SegmentRuleIndex index;
  const std::vector<std::optional<std::string>> rules{"a > 1", std::nullopt, "b == 2", "a > 1"};
  // An entry without text still uses up a position, which is why "b == 2" is found at 2 and four
  // entries count as read.
  for (const auto& rule : rules) index.read(rule);
  EXPECT_EQ(index.read_count(), 4U);
  struct Case {
    const char* rule;
    std::optional<std::size_t> position;
  };
  const std::vector<Case> cases{{"a > 1", 0}, {"b == 2", 2}, {"c < 0", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(index.find(c.rule), c.position) << c.rule;
}

TEST(SegmentRuleIndex, CoversOnlyAListThatHasNotShrunk) {
  SegmentRuleIndex index;
  index.read("a");
  index.read("b");
  EXPECT_TRUE(index.covers(2));
  EXPECT_TRUE(index.covers(5));
  // Two entries were read, so a list of one is too short: a stored position could point past its
  // end.
  EXPECT_FALSE(index.covers(1));
  index.clear();
  EXPECT_EQ(index.read_count(), 0U);
  EXPECT_EQ(index.find("a"), std::nullopt);
  EXPECT_TRUE(index.covers(0));
}

TEST(SegmentRuleIndex, MergeStepJoinsRereadsOnceOrAppends) {
  struct Case {
    std::optional<std::size_t> position;
    bool matches, reread;
    RuleMerge step;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, false, RuleMerge::kAppend},
      {std::nullopt, false, true, RuleMerge::kAppend},
      {3, true, false, RuleMerge::kJoin},
      {3, false, false, RuleMerge::kReread},  // the entry changed behind the index
      {3, false, true, RuleMerge::kJoin},     // a fresh read's position is the entry's own
  };
  for (const Case& c : cases) {
    // Without a position the step appends. A mismatch asks for a reread only while reread is
    // false, so the merge cannot loop. The 99 merely stands for "no position" in the failure text.
    EXPECT_EQ(merge_step(c.position, c.matches, c.reread), c.step)
        << c.position.value_or(99) << " " << c.matches << " " << c.reread;
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
