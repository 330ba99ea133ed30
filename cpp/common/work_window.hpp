#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellar::common {

/// Jobs run on up to `workers` threads in the order they are submitted, each thread taking
/// the next job as soon as it is free (no job waits for a batch to finish), while the caller
/// takes the results in submission order: for independent jobs of uneven cost whose results
/// are used one after the other. Threads start with the first jobs and stop when the window
/// is drained or destroyed. A job's exception is kept and rethrown by `wait` for that job.
class WorkWindow {
 public:
  explicit WorkWindow(std::size_t workers);
  /// Drops the jobs not started and waits for the running ones (`drain`).
  ~WorkWindow();
  WorkWindow(const WorkWindow&) = delete;
  WorkWindow& operator=(const WorkWindow&) = delete;

  /// Queues `job`; the answer is its ticket: 0 for the first job, then 1, 2, ...
  std::size_t submit(std::function<void()> job);
  /// Whether the job of `ticket` has run (it may have failed), for a ticket not waited for.
  bool done(std::size_t ticket);
  /// Waits until the job of `ticket` has run, running it on this thread when no worker has
  /// taken it yet; rethrows its exception. Each ticket is waited for once.
  void wait(std::size_t ticket);
  /// Drops the jobs not started yet (they never run), waits for the running ones and stops
  /// the threads. The window takes jobs again afterwards.
  void drain();

 private:
  enum class Stage { kQueued, kRunning, kDone, kDropped };
  struct Job {
    std::function<void()> work;
    Stage stage = Stage::kQueued;
    std::exception_ptr error;
  };
  void work();
  // Runs `job` (taken under the lock, which is released meanwhile).
  void run(Job& job, std::unique_lock<std::mutex>& held);
  Job& job_of(std::size_t ticket);

  std::size_t workers_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Jobs by ticket from `first_` on; the ones before it were waited for and are gone.
  std::deque<Job> jobs_;
  std::size_t first_ = 0;
  // The next queued job a thread takes.
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pellar::common
