#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::algorithms::trees {

// The split thresholds of a date-time feature on a backend that cannot hand over its values:
// the instants at a few ranks of the feature's ascending present values, from one aggregate,
// and the quantiles at the tree's fractions interpolated between them exactly as pandas
// interpolates date-times (numpy's linear quantile over the nanoseconds as whole numbers, the
// result truncated to a whole nanosecond). The tree then cuts the feature at the thresholds a
// pandas dataset gives on the same rows.

/// The ranks (0-based, among `present` ascending values) that the quantiles at `fractions`
/// read, ascending and distinct; none without values.
std::vector<std::int64_t> quantile_ranks(std::int64_t present, std::span<const double> fractions);

/// The quantile at each of `fractions` of `present` instants (nanoseconds), from the instants
/// at `ranks` (as `quantile_ranks` lists them, `instants` in the same order).
std::vector<std::int64_t> instant_quantiles(std::int64_t present, std::span<const double> fractions,
                                            std::span<const std::int64_t> ranks,
                                            std::span<const std::int64_t> instants);

}  // namespace pellar::core::algorithms::trees
