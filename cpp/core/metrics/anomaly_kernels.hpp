#pragma once

#include <span>

namespace pellar::core::metrics {

// Per-value outlier scores of one float64 column (NaN for missing), one score per value.

/// |x - mean| / sample standard deviation, both over the present values; a score that is
/// NaN (missing value, fewer than two values, constant column) becomes 0.
void zscore_scores(std::span<const double> values, std::span<double> scores);

/// |x - median| / median absolute deviation over the present values (no scale factor), the
/// deviation as `datasets::mad_spread` reads it where more than half the values are the
/// median; a NaN score (a missing value, a constant column) becomes 0.
void mad_scores(std::span<const double> values, std::span<double> scores);

/// The distance outside [q1, q3] in units of q3 - q1, quartiles by linear interpolation
/// over all values (a missing value makes every score NaN), the width read as
/// `datasets::quartile_spread` reads it where the quartiles meet; NaN scores stay.
void iqr_scores(std::span<const double> values, std::span<double> scores);

}  // namespace pellar::core::metrics
