/*
 * Checks the arithmetic that decides how trees are grown side by side. The rules are static
 * functions of plain counts and hold no state between calls. The window, worked out from the
 * thread count, bounds the rest: the threads each tree gets, how far the queue may run ahead and
 * how often memory is released.
 */
#include "core/pipelines/tree_run_policy.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace pellar::core::pipelines {
namespace {

using Policy = TreeRunPolicy;

TEST(TreeRunPolicy, WindowIsHalfTheThreadsBetweenOneAndTheCap) {
  struct Case {
    std::size_t threads, window;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {15, 4}, {64, 4}};
  // Half the threads, rounded down and held between 1 and 4: 7 gives 3, 0 is raised to 1 and 64 is
  // cut to 4.
  for (const Case& c : cases) EXPECT_EQ(Policy::window(c.threads), c.window) << c.threads;
}

TEST(TreeRunPolicy, ThreadsAreSharedOutAmongTheTreesGrowing) {
  struct Case {
    std::size_t threads, growing, window, share;
  };
  const Case cases[] = {
      {8, 1, 4, 8},                              // alone: the whole machine
      {8, 0, 4, 8},                              // a tree about to start counts as growing
      {8, 2, 4, 4}, {8, 4, 4, 2}, {8, 9, 4, 2},  // never fewer than the window's share
      {3, 4, 1, 3}, {1, 4, 4, 1},                // never below one thread
  };
  for (const Case& c : cases) {
    // The threads are divided by the growing trees, counted as at least one and at most the
    // window. With 8 threads, 9 trees and a window of 4 that is 8 / 4 = 2.
    EXPECT_EQ(Policy::threads_per_tree(c.threads, c.growing, c.window), c.share)
        << c.threads << " threads, " << c.growing << " growing";
  }
}

TEST(TreeRunPolicy, GroupsGoOutWhenFullAndGrowInParallelOnlyWhenNative) {
  EXPECT_FALSE(Policy::group_full(Policy::kGroup - 1));
  EXPECT_TRUE(Policy::group_full(Policy::kGroup));
  EXPECT_TRUE(Policy::parallel(2, true));
  EXPECT_FALSE(Policy::parallel(1, true));  // a lone tree grows on the step's thread
  EXPECT_FALSE(Policy::parallel(4, false));
}

TEST(TreeRunPolicy, TheQueueRunsAheadAtMostTwoWindows) {
  struct Case {
    std::size_t queued, grouped, window;
    bool wait;
  };
  const Case cases[] = {{8, 0, 4, false}, {9, 0, 4, true}, {11, 3, 4, false}, {12, 3, 4, true}, {3, 0, 1, true}};
  for (const Case& c : cases) {
    // Trees still in the group do not count towards the limit. With a window of 4, 11 - 3 = 8 is
    // exactly two windows and goes on, while 12 - 3 = 9 must wait.
    EXPECT_EQ(Policy::wait_for_front(c.queued, c.grouped, c.window), c.wait) << c.queued << " queued";
  }
}

TEST(TreeRunPolicy, MemoryIsReleasedOncePerWindowOfRecordedTrees) {
  int releases = 0;
  // Each true answer adds 1, so twelve recorded trees with a window of 4 must give 12 / 4 = 3
  // releases.
  for (std::size_t recorded = 1; recorded <= 12; ++recorded) releases += Policy::release_memory_after(recorded, 4);
  EXPECT_EQ(releases, 3);
  EXPECT_TRUE(Policy::release_memory_after(5, 1));
}

}  // namespace
}  // namespace pellar::core::pipelines
