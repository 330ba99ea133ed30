#include "core/pipelines/resampling.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::core::pipelines {

namespace {

std::int64_t outcome_target(std::int64_t unprivileged, std::int64_t privileged, double ratio) {
  if (unprivileged == 0 || privileged == 0) return 0;
  const double low = static_cast<double>(std::min(unprivileged, privileged));
  const double high = static_cast<double>(std::max(unprivileged, privileged));
  const double target = std::trunc(low * (1.0 - ratio) + high * ratio);
  return target > 0 ? static_cast<std::int64_t>(target) : 0;
}

}  // namespace

ResampleTargets resample_targets(const std::array<std::int64_t, 4>& counts, double ratio) {
  return {outcome_target(counts[kUnprivilegedPositive], counts[kPrivilegedPositive], ratio),
          outcome_target(counts[kUnprivilegedNegative], counts[kPrivilegedNegative], ratio)};
}

}  // namespace pellar::core::pipelines
