#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/measures/measure_registry.hpp"

namespace pellar::core::algorithms {

// The per-bucket kernels of the drift trees' sweeps: a value's bucket as the default
// histogram counts it, and the drift of two samples given as bucket counts. Both trees
// (over frames and over datasets) score a side of a split from running counts with them.

/// The bucket of a value as the default histogram counts it: [e_i, e_i+1), the last bucket
/// closed, -1 outside the edges or for NaN. `edges` holds at least two ascending values.
std::int32_t bucket_of(double value, std::span<const double> edges);

/// The drift of `actual` against `expected`, each given as counts per bucket and the number
/// of its present values (values outside every bucket count in that number only; missing
/// values are left out of both samples, as the histogram leaves them out): the shares of
/// each bucket, then the measure's share kernel `kernel` (from its row), exactly as the
/// measure computes it from the histogram's shares. No value when a side has no present value.
std::optional<double> binned_drift(std::span<const std::int64_t> expected_bins, std::int64_t expected_rows,
                                   std::span<const std::int64_t> actual_bins, std::int64_t actual_rows,
                                   measures::ShareKernel kernel);

}  // namespace pellar::core::algorithms
