#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>

namespace pellar::common {

// A small fork-join loop for numeric kernels: the indices 0..count-1 are handed out
// to up to `usable_threads()` threads in contiguous blocks; the first exception of any
// worker is rethrown on the calling thread once all of them have finished.

/// The CPUs this process may run on (its affinity mask, as `taskset` or a container sets
/// it), at least 1; the machine's count where the mask cannot be read.
std::size_t usable_threads();

/// The threads a loop over `count` items deserves when each thread takes at least `min_block`
/// of them: at least 1, at most the usable threads, `max_threads` (0: no cap) and the share
/// of a `ThreadShare` the calling thread lives in.
std::size_t block_threads(std::size_t count, std::size_t min_block, std::size_t max_threads = 0);

/// Runs `body(begin, end)` over blocks covering [0, count); runs inline when `count` is
/// below `min_block` or one thread suffices. `max_threads` caps the threads (0: no cap).
void parallel_blocks(std::size_t count, std::size_t min_block,
                     const std::function<void(std::size_t begin, std::size_t end)>& body, std::size_t max_threads = 0);

/// While one lives, the parallel loops that its thread starts use at most `threads` threads
/// (that thread included), and the loops their workers start run inline: for work that is
/// itself one of several running at once, so that the machine is shared out rather than
/// oversubscribed (and the memory each thread works in is not held that many times over).
/// Within another share it takes at most that share's threads.
class ThreadShare {
 public:
  explicit ThreadShare(std::size_t threads);
  ~ThreadShare();
  ThreadShare(const ThreadShare&) = delete;
  ThreadShare& operator=(const ThreadShare&) = delete;

 private:
  std::size_t outer_;
};

/// While one lives, threads that its thread starts begin with the process's asynchronous
/// signals (SIGINT, SIGTERM, the real-time ones ...) blocked, so that each such signal goes to
/// a thread that waits for it: the interpreter's main thread, whose blocking call it must
/// interrupt. A worker that took a Ctrl-C would leave that call waiting. The faults a thread
/// raises itself (SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGTRAP) stay unblocked.
class SignalsKeptFromNewThreads {
 public:
  SignalsKeptFromNewThreads();
  ~SignalsKeptFromNewThreads();
  SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
  SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

 private:
  sigset_t before_{};
};

/// Runs the two tasks at the same time, the second on a new thread.
void parallel_invoke(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace pellar::common
