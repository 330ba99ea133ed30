#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// Per-column work run on worker threads while the caller goes on: the caller waits for
// each column in turn and uses it as soon as it is done (a test builds one column's
// records while the next columns are still computed).

class ColumnsInBackground {
 public:
  /// Starts `compute(c)` for every column c of [0, count), columns in parallel.
  ColumnsInBackground(std::size_t count, std::function<void(std::size_t column)> compute);
  /// Waits for the workers.
  ~ColumnsInBackground();
  ColumnsInBackground(const ColumnsInBackground&) = delete;
  ColumnsInBackground& operator=(const ColumnsInBackground&) = delete;

  /// Blocks until column `column` is done; rethrows a worker's failure when the column
  /// never will be.
  void wait(std::size_t column);

 private:
  std::vector<char> done_;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(std::size_t)> compute_;
  std::thread worker_;
};

}  // namespace pellar::engine::anomaly_detection::detectors
