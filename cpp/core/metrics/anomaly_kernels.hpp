#pragma once

#include <span>

namespace pellar::core::metrics {

// Per-value outlier scores of one float64 column (NaN for missing), one score per value.

/// |x - mean| / sample standard deviation, both over the present values; a score that is
/// NaN (missing value, fewer than two values, constant column) becomes 0.
void zscore_scores(std::span<const double> values, std::span<double> scores);

/// |x - median| / median absolute deviation over the present values (no scale factor); where a
/// value is a point mass (`datasets::point_mass`), the distance beyond the band `datasets::median_band`
/// reads of the others, in its spreads. A NaN score (a missing value, a constant column) becomes 0.
void mad_scores(std::span<const double> values, std::span<double> scores);

/// The distance outside [q1, q3] in units of q3 - q1, quartiles by linear interpolation
/// over all values (a missing value makes every score NaN); where a value is a point mass, the
/// band `datasets::quartile_band` reads of the others takes [q1, q3] and q3 - q1.
/// NaN scores stay.
void iqr_scores(std::span<const double> values, std::span<double> scores);

}  // namespace pellar::core::metrics
