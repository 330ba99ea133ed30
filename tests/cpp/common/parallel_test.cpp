#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace pellar::common {
namespace {

// The threads that ran the blocks of one loop of `count` indices, each block also starting
// a loop of its own whose threads are counted apart.
struct Seen {
  std::set<std::thread::id> outer;
  std::set<std::thread::id> inner;
  std::size_t covered = 0;
};

Seen run_nested(std::size_t count) {
  Seen seen;
  std::mutex lock;
  std::atomic<std::size_t> covered{0};
  parallel_blocks(count, 1, [&](std::size_t begin, std::size_t end) {
    {
      const std::lock_guard<std::mutex> hold(lock);
      seen.outer.insert(std::this_thread::get_id());
    }
    covered += end - begin;
    parallel_blocks(8, 1, [&](std::size_t, std::size_t) {
      const std::lock_guard<std::mutex> hold(lock);
      seen.inner.insert(std::this_thread::get_id());
    });
  });
  seen.covered = covered.load();
  return seen;
}

TEST(ThreadShare, BoundsTheLoopsOfItsThreadAndRunsTheirWorkersLoopsInline) {
  if (usable_threads() < 3) GTEST_SKIP() << "needs three CPUs";
  {
    const ThreadShare share(2);
    const Seen seen = run_nested(12);
    EXPECT_EQ(seen.covered, 12U);
    EXPECT_EQ(seen.outer.size(), 2U);
    // The worker's inner loop runs on the worker; the calling thread's on at most 2.
    EXPECT_LE(seen.inner.size(), 3U);
  }
  {
    const ThreadShare share(1);
    const Seen seen = run_nested(12);
    EXPECT_EQ(seen.covered, 12U);
    EXPECT_EQ(seen.outer.size(), 1U);
    EXPECT_EQ(seen.inner.size(), 1U);
  }
  {
    // A wider share inside a narrower one keeps the narrower.
    const ThreadShare outer(1);
    const ThreadShare inner(4);
    const Seen seen = run_nested(12);
    EXPECT_EQ(seen.outer.size(), 1U);
    EXPECT_EQ(seen.inner.size(), 1U);
  }
  // Without a share the loop takes every usable thread again.
  const Seen seen = run_nested(64);
  EXPECT_EQ(seen.covered, 64U);
  EXPECT_GT(seen.outer.size(), 2U);
}

}  // namespace
}  // namespace pellar::common
