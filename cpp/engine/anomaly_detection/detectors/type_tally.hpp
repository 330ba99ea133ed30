#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// How often each kind of value occurs in a column (kinds numbered by the caller), in order
// of first appearance: the dominant kind, whether kinds are mixed, and the share of values
// whose kind differs from the first value's.
class TypeTally {
 public:
  /// Counts `count` more values of `kind`.
  void add(std::size_t kind, std::int64_t count);

  /// (kind, count) pairs in order of first appearance.
  const std::vector<std::pair<std::size_t, std::int64_t>>& counts() const { return counts_; }
  std::int64_t total() const { return total_; }
  /// The most frequent kind and its count; the earliest among equal counts. (0, 0) when empty.
  std::pair<std::size_t, std::int64_t> most_frequent() const;
  /// Whether at least two kinds occur.
  bool mixed() const { return counts_.size() >= 2; }
  /// The share of values whose kind is not that of the first value (0 when empty).
  double share_unlike_first() const;

 private:
  std::vector<std::pair<std::size_t, std::int64_t>> counts_;
  std::int64_t total_ = 0;
};

}  // namespace pellar::engine::anomaly_detection::detectors
