#include "common/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/allocator_thresholds.hpp"

#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sched.h>
#endif

namespace pellar::common {

namespace {

// The threads this thread's parallel loops may use (0: no share, all usable threads).
thread_local std::size_t thread_share = 0;

// Counts the blocks handed to workers that have not finished; the waiting thread wakes when
// the last one ends. The count is changed and signalled under the lock, so that the waiting
// thread cannot leave (and end the latch) while a worker still touches it.
class CompletionLatch {
 public:
  void add() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++pending_;
  }
  void done() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (--pending_ == 0) finished_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return pending_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable finished_;
  std::size_t pending_ = 0;
};

// The worker threads of the parallel loops, kept between loops: starting threads for every
// pass of a kernel maps and unmaps their stacks each time, and those calls serialise the
// process's page faults and make every core flush its address translations, which stalls
// the other threads of the process. A loop hands each of its blocks to an idle worker, or to
// a new one when none is idle, so that every block still runs on a thread of its own (a
// block may start loops of its own and wait for them). Idle workers sleep; at most
// `kMaxIdle` are kept, the others end. The pool lives as long as the process (its workers
// are detached and may be asleep at exit); a child made by fork() starts with no workers.
class WorkerPool {
 public:
  static WorkerPool& instance() {
    static WorkerPool* const pool = [] {
      // Before the first worker has an arena of its own.
      settle_allocator_thresholds();
      auto* made = new WorkerPool();
      made_pool() = made;
#if defined(__linux__)
      pthread_atfork([] { made_pool()->lock_.lock(); }, [] { made_pool()->lock_.unlock(); },
                     [] { made_pool()->forget_workers(); });
#endif
      return made;
    }();
    return *pool;
  }

  /// Runs `task` on an idle or a new worker; false when no thread could be started.
  bool hand_over(std::function<void()> task) {
    Worker* worker = nullptr;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        worker = idle_.back();
        idle_.pop_back();
      }
    }
    if (worker == nullptr) return start(std::move(task));
    {
      const std::lock_guard<std::mutex> hold(worker->lock);
      worker->task = std::move(task);
    }
    worker->wake.notify_one();
    return true;
  }

 private:
  static constexpr std::size_t kMaxIdle = 64;

  struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> task;
  };

  static WorkerPool*& made_pool() {
    static WorkerPool* pool = nullptr;
    return pool;
  }

  bool start(std::function<void()> task) {
    auto* worker = new (std::nothrow) Worker();
    if (worker == nullptr) return false;
    worker->task = std::move(task);
    try {
      const SignalsKeptFromNewThreads kept;
      std::thread([this, worker] { serve(worker); }).detach();
    } catch (...) {
      delete worker;
      return false;
    }
    return true;
  }

  void serve(Worker* worker) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(worker->lock);
        worker->wake.wait(hold, [worker] { return static_cast<bool>(worker->task); });
        task = std::move(worker->task);
        worker->task = nullptr;
      }
      // The task catches what its block throws and signals its loop as its last step.
      task();
      task = nullptr;
      const std::lock_guard<std::mutex> hold(lock_);
      if (idle_.size() >= kMaxIdle) break;
      idle_.push_back(worker);
    }
    delete worker;
  }

  // In a child made by fork() the workers' threads do not exist: they are left behind (their
  // memory too), and the lock that the forking thread took is made afresh.
  void forget_workers() {
    new (&lock_) std::mutex();
    new (&idle_) std::vector<Worker*>();
  }

  std::mutex lock_;
  std::vector<Worker*> idle_;
};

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

std::size_t block_threads(std::size_t count, std::size_t min_block, std::size_t max_threads) {
  std::size_t hardware = usable_threads();
  if (max_threads > 0) hardware = std::min(hardware, max_threads);
  if (thread_share > 0) hardware = std::min(hardware, thread_share);
  return std::min(hardware, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_block)));
}

void parallel_blocks(std::size_t count, std::size_t min_block,
                     const std::function<void(std::size_t begin, std::size_t end)>& body, std::size_t max_threads) {
  if (count == 0) return;
  const std::size_t blocks = block_threads(count, min_block, max_threads);
  if (blocks <= 1) {
    body(0, count);
    return;
  }
  std::vector<std::exception_ptr> errors(blocks);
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
  // Each block after the first goes to a worker of its own; a worker that cannot be had (no
  // thread could be started: a process limit, no memory for its stack or state) leaves its
  // block to this thread. This thread waits for the handed blocks either way, since they
  // read its frame.
  CompletionLatch latch;
  std::size_t handed = 1;
  for (; handed < blocks; ++handed) {
    latch.add();
    const bool taken = WorkerPool::instance().hand_over([&run, &latch, shared, handed] {
      // A worker of a shared loop has its one thread: what it starts runs inline.
      thread_share = shared ? 1 : 0;
      run(handed);
      thread_share = 0;
      latch.done();
    });
    if (!taken) {
      latch.done();
      break;
    }
  }
  run(0);
  for (std::size_t block = handed; block < blocks; ++block) run(block);
  latch.wait();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
  sigset_t kept;
  sigfillset(&kept);
  for (int fault : {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) sigdelset(&kept, fault);
  pthread_sigmask(SIG_BLOCK, &kept, &before_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void parallel_invoke(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr error;
  std::thread worker;
  try {
    const SignalsKeptFromNewThreads kept;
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
