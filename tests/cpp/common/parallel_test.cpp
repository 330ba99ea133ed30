#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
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

TEST(BlockThreads, GivesAThreadForEachFullBlockWithinTheUsableThreadsAndTheShare) {
  const std::size_t usable = usable_threads();
  struct Case {
    std::size_t count, min_block, max_threads, threads;
  };
  const Case cases[] = {
      {0, 100, 0, 1},                                    // nothing to share out
      {99, 100, 0, 1},                                   // less than a block
      {80000, 100000, 0, 1},                             // a k-means of 8x10^4 rows
      {250, 100, 0, std::min<std::size_t>(usable, 2)},   // whole blocks only
      {100 * usable + 99, 100, 0, usable},               // at most the usable threads
      {100000, 1, 2, std::min<std::size_t>(usable, 2)},  // the caller's cap
      {100, 0, 0, std::min<std::size_t>(usable, 100)},   // a block of nothing takes one item
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_threads(c.count, c.min_block, c.max_threads), c.threads) << c.count << " / " << c.min_block;
  }
  const ThreadShare share(1);
  EXPECT_EQ(block_threads(100 * usable, 1), 1U);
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

// The threads other than the calling one that ran the blocks of one loop. Each block takes a
// while, so that on a loaded machine the caller cannot run every block before a worker wakes.
std::set<std::thread::id> workers_of_one_loop(std::size_t blocks) {
  std::set<std::thread::id> seen;
  std::mutex lock;
  const std::thread::id caller = std::this_thread::get_id();
  parallel_blocks(blocks, 1, [&](std::size_t, std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::lock_guard<std::mutex> hold(lock);
    if (std::this_thread::get_id() != caller) seen.insert(std::this_thread::get_id());
  });
  return seen;
}

bool blocks_interrupts() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGSEGV) == 0;
}

// A Ctrl-C taken by a worker would leave the main thread's blocking call waiting: the workers
// of the loops, of `parallel_invoke` and of a guarded start take none, and the starting
// thread's own mask is as it was.
TEST(SignalsKeptFromNewThreads, WorkersTakeNoInterruptAndTheStarterKeepsItsMask) {
  ASSERT_FALSE(blocks_interrupts());
  std::atomic<int> workers{0};
  std::atomic<int> blocking{0};
  const std::thread::id caller = std::this_thread::get_id();
  parallel_blocks(64, 1, [&](std::size_t, std::size_t) {
    if (std::this_thread::get_id() == caller) return;
    ++workers;
    if (blocks_interrupts()) ++blocking;
  });
  EXPECT_EQ(blocking.load(), workers.load());
  bool invoked_blocks = false;
  parallel_invoke([] {}, [&] { invoked_blocks = blocks_interrupts(); });
  EXPECT_TRUE(invoked_blocks);
  bool started_blocks = false;
  {
    const SignalsKeptFromNewThreads kept;
    std::thread([&] { started_blocks = blocks_interrupts(); }).join();
  }
  EXPECT_TRUE(started_blocks);
  bool plain_blocks = true;
  std::thread([&] { plain_blocks = blocks_interrupts(); }).join();
  EXPECT_FALSE(plain_blocks);
  EXPECT_FALSE(blocks_interrupts());
}

TEST(ParallelBlocks, KeepsItsWorkersFromOneLoopToTheNext) {
  if (usable_threads() < 3) GTEST_SKIP() << "needs three CPUs";
  const std::set<std::thread::id> first = workers_of_one_loop(3);
  ASSERT_FALSE(first.empty());
  // The workers of the first loop sleep between loops and take the blocks of the next ones.
  bool reused = false;
  for (int loop = 0; loop < 20 && !reused; ++loop) {
    for (const std::thread::id& id : workers_of_one_loop(3)) reused = reused || first.count(id) > 0;
  }
  EXPECT_TRUE(reused);
}

TEST(ParallelBlocks, RethrowsAWorkersFailureOnceEveryBlockHasEnded) {
  if (usable_threads() < 2) GTEST_SKIP() << "needs two CPUs";
  std::atomic<std::size_t> covered{0};
  EXPECT_THROW(parallel_blocks(64, 1,
                               [&](std::size_t begin, std::size_t end) {
                                 covered += end - begin;
                                 if (begin > 0) throw std::runtime_error("a block failed");
                               }),
               std::runtime_error);
  EXPECT_EQ(covered.load(), 64U);
  // The loops after it run as before.
  covered = 0;
  parallel_blocks(64, 1, [&](std::size_t begin, std::size_t end) { covered += end - begin; });
  EXPECT_EQ(covered.load(), 64U);
}

TEST(ParallelBlocks, RunsInAChildMadeByFork) {
  if (usable_threads() < 2) GTEST_SKIP() << "needs two CPUs";
  // Workers exist in this process; the child has none of their threads and starts its own.
  std::atomic<std::size_t> covered{0};
  parallel_blocks(64, 1, [&](std::size_t begin, std::size_t end) { covered += end - begin; });
  ASSERT_EQ(covered.load(), 64U);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::atomic<std::size_t> in_child{0};
    parallel_blocks(64, 1, [&](std::size_t begin, std::size_t end) { in_child += end - begin; });
    _exit(in_child.load() == 64 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pellar::common
