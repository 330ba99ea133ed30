/*
 * Checks how a number of conditions is cut into consecutive groups no larger than a bound. A table
 * gives exact sizes for chosen inputs, and a sweep over 0 to 300 conditions checks the general
 * rules: no gaps, no empty group, as few groups as the bound allows, and sizes at most one apart.
 */
#include "core/algorithms/trees/condition_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

std::vector<std::size_t> sizes_of(const std::vector<ConditionGroup>& groups) {
  std::vector<std::size_t> out;
  for (const ConditionGroup& group : groups) out.push_back(group.size());
  return out;
}

TEST(ConditionGroups, FewestEvenGroupsWithinTheBound) {
  struct Case {
    std::size_t conditions;
    std::size_t per_group;
    std::vector<std::size_t> sizes;
  };
  // Larger groups come first. For 17 conditions and a bound of 8, three groups are needed; 17 = 3
  // * 5 + 2, so the first two take 6 and the last 5.
  const Case cases[] = {
      {0, 8, {}},
      {1, 8, {1}},
      {8, 8, {8}},
      {9, 8, {5, 4}},
      {16, 8, {8, 8}},
      {17, 8, {6, 6, 5}},
      {5, 1, {1, 1, 1, 1, 1}},
      {3, 0, {1, 1, 1}},  // a bound of 0 is one condition a group
      {2000, 512, {500, 500, 500, 500}},
      {2001, 128, {126, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizes_of(condition_groups(c.conditions, c.per_group)), c.sizes) << c.conditions << " " << c.per_group;
  }
}

TEST(ConditionGroups, GroupsCoverEveryConditionOnceInOrder) {
  for (std::size_t conditions = 0; conditions <= 300; ++conditions) {
    for (const std::size_t per_group :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, kDriftSidesPerJob, kCountedConditionsPerJob}) {
      const std::vector<ConditionGroup> groups = condition_groups(conditions, per_group);
      std::size_t next = 0;
      std::size_t least = conditions, most = 0;
      for (const ConditionGroup& group : groups) {
        // Each group must begin where the one before ended (end is exclusive), which rules out
        // gaps and overlaps; together with the final check on next, every condition is covered
        // once.
        ASSERT_EQ(group.begin, next);
        ASSERT_GT(group.size(), 0u);
        ASSERT_LE(group.size(), per_group);
        least = std::min(least, group.size());
        most = std::max(most, group.size());
        next = group.end;
      }
      EXPECT_EQ(next, conditions);
      // Division rounded up: 9 conditions with a bound of 7 give 15 / 7 = 2 groups. The bounds
      // tried here are nonzero because of this division.
      EXPECT_EQ(groups.size(), (conditions + per_group - 1) / per_group);
      if (!groups.empty()) {
        EXPECT_LE(most - least, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
