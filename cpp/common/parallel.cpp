#include "common/parallel.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pellar::common {

namespace {

// The threads this thread's parallel loops may use (0: no share, all usable threads).
thread_local std::size_t thread_share = 0;

}  // namespace

ThreadShare::ThreadShare(std::size_t threads) : outer_(thread_share) {
  // A share within a share never widens it.
  thread_share = std::max<std::size_t>(1, outer_ > 0 ? std::min(threads, outer_) : threads);
}

ThreadShare::~ThreadShare() { thread_share = outer_; }

std::size_t usable_threads() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

void parallel_blocks(std::size_t count, std::size_t min_block,
                     const std::function<void(std::size_t begin, std::size_t end)>& body, std::size_t max_threads) {
  if (count == 0) return;
  std::size_t hardware = usable_threads();
  if (max_threads > 0) hardware = std::min(hardware, max_threads);
  if (thread_share > 0) hardware = std::min(hardware, thread_share);
  const std::size_t blocks = std::min(hardware, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_block)));
  if (blocks <= 1) {
    body(0, count);
    return;
  }
  std::vector<std::exception_ptr> errors(blocks);
  std::vector<std::thread> workers;
  workers.reserve(blocks - 1);
  const std::size_t step = (count + blocks - 1) / blocks;
  const bool shared = thread_share > 0;
  auto run = [&](std::size_t block) {
    const std::size_t begin = block * step;
    const std::size_t end = std::min(count, begin + step);
    if (begin >= end) return;
    try {
      body(begin, end);
    } catch (...) {
      errors[block] = std::current_exception();
    }
  };
  // A thread that cannot be started (no address space left for its stack or its state, a
  // process limit) leaves its blocks to this thread; the threads already started are joined
  // either way (a joinable thread left behind would end the process).
  std::size_t started = 1;
  for (; started < blocks; ++started) {
    try {
      // A worker of a shared loop has its one thread: what it starts runs inline.
      workers.emplace_back([&run, shared, started] {
        if (shared) thread_share = 1;
        run(started);
      });
    } catch (...) {
      break;
    }
  }
  run(0);
  for (std::size_t block = started; block < blocks; ++block) run(block);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void parallel_invoke(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr error;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        second();
      } catch (...) {
        error = std::current_exception();
      }
    });
  } catch (...) {
    // No thread to be had (a limit, or no memory for its state): both run here, one after the other.
    first();
    second();
    return;
  }
  std::exception_ptr own;
  try {
    first();
  } catch (...) {
    own = std::current_exception();
  }
  worker.join();
  if (own) std::rethrow_exception(own);
  if (error) std::rethrow_exception(error);
}

}  // namespace pellar::common
