#include "core/pipelines/issue_room.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(IssueRoom, WhatThePipelineStillKeeps) {
  struct Case {
    std::int64_t limit, held, room;
  };
  const std::vector<Case> cases{{10, 0, 10}, {10, 7, 3}, {10, 10, 0}, {10, 12, 0}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(issue_room(c.limit, c.held), c.room) << c.limit << " " << c.held;
}

TEST(IssueRoom, FoundIssuesAreMadeWhileThereIsRoomAndCountedAfter) {
  struct Case {
    std::int64_t found, room, made, counted;
  };
  const std::vector<Case> cases{
      {5, 10, 5, 0},  // all fit
      {5, 5, 5, 0},   // exactly fit
      {5, 2, 2, 3},   // the rest only counted
      {5, 0, 0, 5},   // a full pipeline makes none
      {5, -3, 0, 5},  // a pipeline over its limit makes none either
      {0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    const IssueShare share = share_issues(c.found, c.room);
    EXPECT_EQ(share.made, c.made) << c.found << " in " << c.room;
    EXPECT_EQ(share.counted, c.counted) << c.found << " in " << c.room;
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
