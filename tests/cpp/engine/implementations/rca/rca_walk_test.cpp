/*
 * Drives RcaWalk by its protocol: next() fills a step and says what to do with it, and after a
 * kRun the targets go to follow() before next() is asked again.
 */
#include "engine/implementations/rca/rca_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::implementations::rca {
namespace {

using Turn = RcaWalk::Turn;

TEST(RcaWalk, RunsDepthFirstTheLastTargetFirstAndEachPairOnce) {
  RcaWalk walk("A", 0);
  WalkStep step;
  ASSERT_EQ(walk.next(step), Turn::kRun);
  EXPECT_EQ(step.node, "A");
  // One flag comes back per target, in the order given; T is refused and does not turn up in the
  // steps below.
  EXPECT_EQ(walk.follow({{"B", 0}, {"T", 0}, {"C", 1}}), (std::vector<bool>{true, false, true}));
  std::vector<std::string> order;
  std::vector<Turn> turns;
  for (Turn turn = walk.next(step); turn != Turn::kEnd; turn = walk.next(step)) {
    turns.push_back(turn);
    order.push_back(step.node + std::to_string(step.context));
    if (turn == Turn::kRun && step.node == "C") walk.follow({{"B", 0}, {"B", 1}});
  }
  // After A, B0 and C1 wait and the last one, C1, runs first. It adds B0 and B1, so B1 and B0
  // follow. The B0 that A added comes out last, and as that pair has run already it is a kReuse.
  EXPECT_EQ(order, (std::vector<std::string>{"C1", "B1", "B0", "B0"}));
  EXPECT_EQ(turns, (std::vector<Turn>{Turn::kRun, Turn::kRun, Turn::kRun, Turn::kReuse}));
}

TEST(RcaWalk, StopsAtTheStepLimit) {
  RcaWalk walk("A", 0);
  WalkStep step;
  std::size_t runs = 0;
  Turn turn = walk.next(step);
  while (turn == Turn::kRun) {
    ++runs;
    // A new context each time keeps every pair new, so the walk can end only at the limit, after
    // exactly kMaxSteps runs.
    walk.follow({{"A", step.context + 1}});
    turn = walk.next(step);
  }
  EXPECT_EQ(turn, Turn::kStepLimit);
  EXPECT_EQ(runs, RcaWalk::kMaxSteps);
}

TEST(RcaWalk, ErrorNamesAndMessages) {
  EXPECT_STREQ(rca_error_name(RcaError::kUnknownTest), "UnknownTestError");
  EXPECT_EQ(rca_error_message(RcaError::kUnknownTest, "t"), "Unable to find test 't'");
  EXPECT_EQ(rca_error_message(RcaError::kInvalidContext, "n"), "No valid context for node n");
  EXPECT_EQ(rca_error_message(RcaError::kUnknownEntryPoint, "e"),
            "The entry point \"e\" provided in the contextis not present in the RCA graph.");
}

}  // namespace
}  // namespace pellar::engine::implementations::rca
