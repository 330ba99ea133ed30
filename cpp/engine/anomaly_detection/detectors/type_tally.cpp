/*
 * Tallies value kinds in a small list searched linearly, whose order of first appearance decides
 * ties and fixes the reference kind for the share.
 */
#include "engine/anomaly_detection/detectors/type_tally.hpp"

namespace pellar::engine::anomaly_detection::detectors {

void TypeTally::add(std::size_t kind, std::int64_t count) {
  total_ += count;
  for (auto& entry : counts_) {
    if (entry.first == kind) {
      entry.second += count;
      return;
    }
  }
  counts_.emplace_back(kind, count);
}

std::pair<std::size_t, std::int64_t> TypeTally::most_frequent() const {
  std::pair<std::size_t, std::int64_t> best{0, 0};
  for (const auto& entry : counts_) {
    if (entry.second > best.second) best = entry;
  }
  return best;
}

double TypeTally::share_unlike_first() const {
  if (total_ == 0) return 0.0;
  std::int64_t differing = 0;
  for (const auto& [kind, count] : counts_) {
    // The reference is the first kind seen, not the commonest: counts of 1 and then 9 give 9 / 10
    // = 0.9.
    if (kind != counts_.front().first) differing += count;
  }
  return static_cast<double>(differing) / static_cast<double>(total_);
}

}  // namespace pellar::engine::anomaly_detection::detectors
