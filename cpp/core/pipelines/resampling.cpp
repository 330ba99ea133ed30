#include "core/pipelines/resampling.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pellar::core::pipelines {

namespace {

std::int64_t outcome_target(std::int64_t unprivileged, std::int64_t privileged, double ratio) {
  if (unprivileged == 0 || privileged == 0) return 0;
  const double low = static_cast<double>(std::min(unprivileged, privileged));
  const double high = static_cast<double>(std::max(unprivileged, privileged));
  const double target = std::trunc(low * (1.0 - ratio) + high * ratio);
  return target > 0 ? static_cast<std::int64_t>(target) : 0;
}

std::vector<std::int64_t> both(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  std::vector<std::int64_t> rows;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(rows));
  return rows;
}

}  // namespace

ResampleTargets resample_targets(const std::array<std::int64_t, 4>& counts, double ratio) {
  return {outcome_target(counts[kUnprivilegedPositive], counts[kPrivilegedPositive], ratio),
          outcome_target(counts[kUnprivilegedNegative], counts[kPrivilegedNegative], ratio)};
}

std::array<std::vector<std::int64_t>, 4> cell_rows(std::span<const std::int64_t> positive,
                                                   std::span<const std::int64_t> negative,
                                                   std::span<const std::int64_t> privileged,
                                                   std::span<const std::int64_t> unprivileged) {
  std::array<std::vector<std::int64_t>, 4> cells;
  cells[kUnprivilegedPositive] = both(unprivileged, positive);
  cells[kPrivilegedPositive] = both(privileged, positive);
  cells[kUnprivilegedNegative] = both(unprivileged, negative);
  cells[kPrivilegedNegative] = both(privileged, negative);
  return cells;
}

}  // namespace pellar::core::pipelines
