/*
 * Numbers distinct rule texts from 0 as they are first looked up, and derives a default segment
 * size from a row count.
 */
#include "core/pipelines/segment_labels.hpp"

#include <cmath>

namespace pellar::core::pipelines {

std::int64_t SegmentLabels::label_of(std::string_view rule) {
  auto [at, added] = labels_.try_emplace(std::string(rule), next_);
  if (added) ++next_;
  return at->second;
}

std::int64_t default_segment_size(double rows) { return static_cast<std::int64_t>(std::ceil(0.02 * rows)); }

}  // namespace pellar::core::pipelines
