#include "core/algorithms/trees/replaced_hooks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

TEST(ReplacedSearchHooks, TellsWhichReplacementsTurnTheSweepOff) {
  struct Case {
    bool ReplacedSearchHooks::* field;
    bool scores_splits;
    bool any;
  };
  const Case cases[] = {
      {&ReplacedSearchHooks::score_split, true, true},
      {&ReplacedSearchHooks::score_split_categorical, true, true},
      {&ReplacedSearchHooks::score_split_continuous, true, true},
      {&ReplacedSearchHooks::get_x_masked_feature, false, true},
      {&ReplacedSearchHooks::get_y_masked_feature, false, true},
      {&ReplacedSearchHooks::score_condition, false, true},
      {&ReplacedSearchHooks::score_from_cache, false, true},
      // Names are simplified after the search: the sweep does not stand in for it.
      {&ReplacedSearchHooks::simplify_segment_name, false, false},
  };
  EXPECT_FALSE(ReplacedSearchHooks{}.any());
  EXPECT_FALSE(ReplacedSearchHooks{}.scores_splits());
  for (const Case& c : cases) {
    ReplacedSearchHooks hooks;
    hooks.*c.field = true;
    EXPECT_EQ(hooks.scores_splits(), c.scores_splits);
    EXPECT_EQ(hooks.any(), c.any);
  }
}

TEST(GrowthHooksScope, HoldsTheAnswerWhileAGrowthRunsAndRestoresTheOneBefore) {
  std::optional<ReplacedSearchHooks> slot;
  ReplacedSearchHooks outer;
  outer.score_split = true;
  ReplacedSearchHooks inner;
  inner.score_condition = true;
  {
    GrowthHooksScope outer_growth(slot, outer);
    ASSERT_TRUE(slot.has_value());
    EXPECT_TRUE(slot->score_split);
    {
      // A growth started inside another (a hook that grows the tree again) holds its own
      // answer, and the enclosing growth reads its own again once it ends.
      GrowthHooksScope inner_growth(slot, inner);
      EXPECT_FALSE(slot->score_split);
      EXPECT_TRUE(slot->score_condition);
    }
    ASSERT_TRUE(slot.has_value());
    EXPECT_TRUE(slot->score_split);
    EXPECT_FALSE(slot->score_condition);
  }
  EXPECT_FALSE(slot.has_value());
}

TEST(GrowthHooksScope, RestoresTheRecordBeforeWhenTheGrowthFails) {
  // A family's record: the hooks, then what the growth found as it went.
  struct Record {
    ReplacedSearchHooks hooks;
    std::vector<std::string> read;
  };
  ReplacedSearchHooks before;
  before.simplify_segment_name = true;
  std::optional<Record> slot = Record{before, {"before"}};
  EXPECT_THROW(
      {
        GrowthHooksScope growth(slot, Record{ReplacedSearchHooks{}, {}});
        slot->read.push_back("during");
        throw std::runtime_error("a hook failed");
      },
      std::runtime_error);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(slot->hooks.simplify_segment_name);
  EXPECT_EQ(slot->read, std::vector<std::string>{"before"});
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
