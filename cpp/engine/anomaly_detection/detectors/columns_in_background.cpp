/*
 * Runs a per-column job on a background thread that itself spreads the columns over
 * parallel_blocks, while the owner waits for single columns. The mutex guards done_ and failure_,
 * and changed_ announces each change to either.
 */
#include "engine/anomaly_detection/detectors/columns_in_background.hpp"

#include <utility>

#include "common/parallel.hpp"

namespace pellar::engine::anomaly_detection::detectors {

ColumnsInBackground::ColumnsInBackground(std::size_t count, std::function<void(std::size_t)> compute)
    : done_(count, 0), compute_(std::move(compute)) {
  const common::SignalsKeptFromNewThreads kept;
  worker_ = std::thread([this] {
    try {
      common::parallel_blocks(done_.size(), 1, [this](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
          compute_(c);
          // Locked only after the computation, so columns do not serialise one another.
          const std::lock_guard<std::mutex> lock(mutex_);
          done_[c] = 1;
          changed_.notify_all();
        }
      });
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  });
}

ColumnsInBackground::~ColumnsInBackground() {
  if (worker_.joinable()) worker_.join();
}

void ColumnsInBackground::wait(std::size_t column) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_[column] != 0 || failure_ != nullptr; });
  // Completion is tested before failure, so a column that finished is still usable after another
  // one threw.
  if (done_[column] == 0) std::rethrow_exception(failure_);
}

}  // namespace pellar::engine::anomaly_detection::detectors
