#include "common/work_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pellar::common {
namespace {

TEST(WorkWindow, RunsEveryJobOnSeveralThreadsAndHandsTheResultsOutInOrder) {
  WorkWindow window(4);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::vector<int> results(64, -1);
  // The first job holds its worker until the last job has run: the others cannot wait for it.
  std::atomic<bool> last_ran{false};
  std::vector<std::size_t> tickets;
  for (int k = 0; k < 64; ++k) {
    tickets.push_back(window.submit([&, k] {
      if (k == 0) {
        while (!last_ran.load()) std::this_thread::yield();
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
      }
      results[static_cast<std::size_t>(k)] = k * k;
      if (k == 63) last_ran = true;
    }));
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(tickets[static_cast<std::size_t>(k)], static_cast<std::size_t>(k));
    window.wait(tickets[static_cast<std::size_t>(k)]);
    EXPECT_EQ(results[static_cast<std::size_t>(k)], k * k);
  }
  EXPECT_GT(threads.size(), 1U);
  EXPECT_LE(threads.size(), 5U);  // the workers, and the caller where it ran a job itself
}

TEST(WorkWindow, KeepsAFailureForItsOwnJob) {
  WorkWindow window(2);
  std::atomic<int> ran{0};
  const std::size_t first = window.submit([&] { ++ran; });
  const std::size_t failing = window.submit([] { throw std::runtime_error("job failed"); });
  const std::size_t after = window.submit([&] { ++ran; });
  window.wait(first);
  EXPECT_THROW(window.wait(failing), std::runtime_error);
  window.wait(after);
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkWindow, TheCallerRunsAJobNoWorkerHasTaken) {
  WorkWindow window(1);
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::thread::id ran_on;
  const std::size_t busy = window.submit([&] {
    started = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!started.load()) std::this_thread::yield();
  // The one worker is busy: waiting for the next job runs it here.
  const std::size_t next = window.submit([&] { ran_on = std::this_thread::get_id(); });
  window.wait(next);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  release = true;
  window.wait(busy);
}

TEST(WorkWindow, DrainDropsTheJobsNotStartedAndTakesJobsAgainAfterwards) {
  WorkWindow window(1);
  std::atomic<bool> dropped_ran{false};
  std::size_t dropped = 0;
  std::atomic<bool> submitted{false};
  // The running job ends once the queued one is settled, which only the drain does.
  window.submit([&] {
    while (!submitted.load()) std::this_thread::yield();
    while (!window.done(dropped)) std::this_thread::yield();
  });
  dropped = window.submit([&] { dropped_ran = true; });
  submitted = true;
  window.drain();
  EXPECT_FALSE(dropped_ran.load());
  std::atomic<int> later{0};
  const std::size_t again = window.submit([&] { later = 7; });
  EXPECT_EQ(again, dropped + 1);
  window.wait(again);
  EXPECT_EQ(later.load(), 7);
}

}  // namespace
}  // namespace pellar::common
