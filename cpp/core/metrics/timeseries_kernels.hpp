#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pellar::core::metrics {

// The native parts of the time-series profiles: the weighted error and the two outlier rules.

/// Weighted wMAPE: 100 * sum |residual| (missing skipped) / sum |actual|.
double weighted_mape(std::span<const double> actual, std::span<const double> residuals);

/// Sample mean and standard deviation (divisor n - 1) and the positions whose absolute
/// z-score exceeds `threshold`; `zero_spread` when the deviation is exactly 0.
struct ZscoreOutliers {
  bool zero_spread = false;
  std::vector<std::size_t> positions;
};
ZscoreOutliers zscore_outliers(std::span<const double> values, double threshold);

/// Bias-corrected sample skewness of the present (non-NaN) values: n sqrt(n - 1) / (n - 2) times
/// the sum of cubed deviations over the sum of squared ones to the power 1.5. NaN below three
/// values; 0 where the spread vanishes, each sum taken as 0 below 1e-14 (the rounding of a
/// mean of equal values).
double sample_skewness(std::span<const double> values);

/// The lags from 1 on (position in a correlogram) whose value exceeds `threshold`.
std::vector<std::size_t> lags_above(std::span<const double> correlations, double threshold);

/// Positions strictly outside the 1.5 IQR fences of the linear quartiles of the present values
/// (`datasets::quartile_fences`, which read the band of the other values where a value is a point
/// mass).
std::vector<std::size_t> iqr_outliers(std::span<const double> values);

}  // namespace pellar::core::metrics
