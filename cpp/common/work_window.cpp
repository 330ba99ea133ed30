/*
 * Runs queued jobs on threads started as jobs arrive, and hands back each outcome by ticket. A job
 * sits in jobs_ at its ticket minus first_, so removing from the front and raising first_ must go
 * together. One mutex guards the jobs and counters, and is let go while a job's work runs.
 */
#include "common/work_window.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::common {

WorkWindow::WorkWindow(std::size_t workers) : workers_(std::max<std::size_t>(1, workers)) {}

WorkWindow::~WorkWindow() { drain(); }

WorkWindow::Job& WorkWindow::job_of(std::size_t ticket) {
  if (ticket < first_ || ticket - first_ >= jobs_.size()) throw std::out_of_range("no such job in the window");
  return jobs_[ticket - first_];
}

std::size_t WorkWindow::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> held(lock_);
  Job queued;
  queued.work = std::move(job);
  jobs_.push_back(std::move(queued));
  const std::size_t ticket = first_ + jobs_.size() - 1;
  // One thread more per job up to `workers_` (none if it cannot start, for want of threads or
  // of memory: `wait` then runs the job on the caller's thread).
  if (threads_.size() < workers_) {
    try {
      const SignalsKeptFromNewThreads kept;
      threads_.emplace_back([this] { work(); });
    } catch (...) {
    }
  }
  held.unlock();
  changed_.notify_one();
  return ticket;
}

// Entered and left with the lock held. The stage changes before unlocking, so no other thread can
// claim the job, and an exception is kept for wait() to rethrow.
void WorkWindow::run(Job& job, std::unique_lock<std::mutex>& held) {
  job.stage = Stage::kRunning;
  held.unlock();
  std::exception_ptr error;
  try {
    job.work();
  } catch (...) {
    error = std::current_exception();
  }
  held.lock();
  job.error = error;
  // Frees whatever the function captured before another thread can see kDone.
  job.work = nullptr;
  job.stage = Stage::kDone;
  changed_.notify_all();
}

void WorkWindow::work() {
  std::unique_lock<std::mutex> held(lock_);
  while (true) {
    // Skip what the caller ran itself meanwhile.
    while (next_ < first_ + jobs_.size() && jobs_[next_ - first_].stage != Stage::kQueued) ++next_;
    if (stopping_) return;
    if (next_ < first_ + jobs_.size()) {
      Job& job = jobs_[next_ - first_];
      ++next_;
      run(job, held);
      continue;
    }
    changed_.wait(held);
  }
}

bool WorkWindow::done(std::size_t ticket) {
  const std::lock_guard<std::mutex> held(lock_);
  const Stage stage = job_of(ticket).stage;
  return stage == Stage::kDone || stage == Stage::kDropped;
}

void WorkWindow::wait(std::size_t ticket) {
  std::unique_lock<std::mutex> held(lock_);
  Job* job = &job_of(ticket);
  if (job->stage == Stage::kQueued) run(*job, held);
  changed_.wait(held, [&] { return job->stage == Stage::kDone || job->stage == Stage::kDropped; });
  // Copied out because the loop below may destroy the job.
  const std::exception_ptr error = job->error;
  // Jobs waited for leave the front of the window.
  while (!jobs_.empty() && (jobs_.front().stage == Stage::kDone || jobs_.front().stage == Stage::kDropped) &&
         first_ <= ticket) {
    // Stops at the first unfinished job: waiting for ticket 2 while 0 still runs removes nothing.
    // Once removed, a ticket makes job_of() throw.
    jobs_.pop_front();
    ++first_;
  }
  // If the caller ran ticket 0 itself, next_ may still be 0 when first_ is 1, and next_ - first_
  // in work() would wrap around.
  next_ = std::max(next_, first_);
  if (error) std::rethrow_exception(error);
}

void WorkWindow::drain() {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> held(lock_);
    for (Job& job : jobs_) {
      if (job.stage == Stage::kQueued) {
        job.stage = Stage::kDropped;
        job.work = nullptr;
      }
    }
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(held, [&] {
      for (const Job& job : jobs_) {
        if (job.stage == Stage::kRunning) return false;
      }
      return true;
    });
    threads.swap(threads_);
  }
  // Joined without the lock, which a worker needs to see stopping_ and return.
  for (std::thread& thread : threads) thread.join();
  const std::lock_guard<std::mutex> held(lock_);
  // Ticket numbers carry on rather than restart, so a ticket from before the drain never names a
  // later job.
  first_ += jobs_.size();
  jobs_.clear();
  next_ = first_;
  stopping_ = false;
}

}  // namespace pellar::common
