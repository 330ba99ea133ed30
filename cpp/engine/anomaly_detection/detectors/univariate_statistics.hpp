#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/robust_band.hpp"

namespace pellar::engine::anomaly_detection::detectors {

// The statistics of the univariate anomaly and regularity tests over one column of
// doubles (NaN missing), computed as pandas computes them: missing values skipped, sums
// pairwise, quantiles by linear interpolation. Flagged rows are zero-based positions in
// row order; a NaN value or a NaN bound flags nothing.

struct ZScoreColumn {
  double mean = 0.0;
  double std = 0.0;  // divisor n - 1; NaN below two values
  double lower = 0.0;
  double upper = 0.0;
  std::vector<std::int64_t> flagged;  // |z| > threshold
};

/// Mean, sample standard deviation, bounds mean -/+ threshold x std and the rows whose
/// |(x - mean) / std| exceeds `threshold`.
ZScoreColumn zscore_column(std::span<const double> values, double threshold);

/// 2 (1 - Phi(|z|)), Phi the standard normal distribution function (from erf/erfc as
/// scipy's ndtr takes it); NaN for NaN.
double two_sided_p_value(double z);

/// A z-score column with every row's z-score and its two-sided p-value.
struct ZScoreRows {
  ZScoreColumn column;
  std::vector<double> z;
  std::vector<double> p;
};

/// `zscore_column` with (x - mean) / std and `two_sided_p_value` of it for every row.
ZScoreRows zscore_rows(std::span<const double> values, double threshold);

struct BandColumn {
  double centre = 0.0;        // q1 or the median
  double upper_centre = 0.0;  // q3 (IQR only)
  double spread = 0.0;        // q3 - q1, or the median absolute deviation
  double lower = 0.0;
  double upper = 0.0;
  std::vector<std::int64_t> flagged;  // value < lower or value > upper
};

/// Quartiles, their difference and the bounds q1 - 1.5 iqr, q3 + 1.5 iqr; where a value is a
/// point mass (`core::datasets::point_mass`), the spread and the bounds of the band `core::datasets::quartile_band`
/// reads of the others (the quartiles stay as they are).
BandColumn iqr_column(std::span<const double> values);

/// A column of truth values (0 and 1) holds no outlying value, whatever share each value has:
/// the bounds are widened to take both values in and no row is flagged (a NaN bound stays).
template <typename Column>
void admit_truth_values(Column& column) {
  if (column.lower > 0.0) column.lower = 0.0;
  if (column.upper < 1.0) column.upper = 1.0;
  column.flagged.clear();
}

/// Median, the unscaled median absolute deviation of the present values, and the bounds
/// median -/+ threshold x mad; where a value is a point mass, the spread and the bounds of the band
/// `core::datasets::median_band` reads of the other values (the median stays as it is).
BandColumn mad_column(std::span<const double> values, double threshold);

/// The median of the present values and their band (`core::datasets::median_band`), its spread
/// times `scale` (NaN throughout when none is present).
struct MedianBand {
  double median = 0.0;
  pellar::core::datasets::RobustBand band{};
};
MedianBand scaled_median_band(std::span<const double> values, double scale);

/// 1 / Phi^-1(0.75): the normal scaling of the median absolute deviation.
inline constexpr double kNormalMadScale = 1.0 / 0.6744897501960817;

/// The share of rows holding a value greater than 0 (missing rows count as not positive);
/// NaN for no rows.
double positive_share(std::span<const double> values);

/// The number of missing (NaN) values.
std::int64_t missing_values(std::span<const double> values);

/// The positions whose value lies strictly outside [lower, upper].
std::vector<std::int64_t> flagged_outside(std::span<const double> values, double lower, double upper);

}  // namespace pellar::engine::anomaly_detection::detectors
