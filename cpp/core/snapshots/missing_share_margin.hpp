#pragma once

#include <cstddef>
#include <cstdint>

namespace pellar::core::snapshots {

// How much of a column may be missing in a checked sample before a profile taken from another
// sample says it has changed. The profile's missing share m is itself a sample's: a random
// half of the same table misses more than m about half of the time. So the share allowed is m
// widened by the sampling error of the difference of two shares, at the one-sided level 0.05
// divided by the number of columns checked together; a change that chance explains is then
// no failure, and a column that loses many more values than before still fails.

/// The largest missing share that a sample of `checked_rows` rows may show when the profile
/// saw `missing_share` missing over `profile_rows` rows, with `checks` columns checked
/// together: m + z sqrt(m (1 - m) (1 / profile_rows + 1 / checked_rows)), z the normal
/// quantile of 1 - 0.05 / checks, at most 1. The share itself when it is 0 or 1, or when
/// either sample has no rows (nothing to widen by).
double allowed_missing_share(double missing_share, std::int64_t profile_rows, std::int64_t checked_rows,
                             std::size_t checks);

}  // namespace pellar::core::snapshots
