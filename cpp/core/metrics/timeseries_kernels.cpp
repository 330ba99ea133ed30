/*
 * Computes the error, outlier, skewness and correlogram figures of the time-series profiles
 * directly from spans of doubles. Outliers and peaks come back as ascending positions in the input
 * span, so callers can map them to their own rows. Treatment of NaN differs by function and is
 * part of each one's contract.
 */
#include "core/metrics/timeseries_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::core::metrics {

// Residuals 1, NaN, -3 against actuals 10, 20, 10 give 100 * 4 / 40 = 10: the skipped residual's
// actual still counts in the scale. A NaN among the actuals makes the result NaN.
double weighted_mape(std::span<const double> actual, std::span<const double> residuals) {
  double errors = 0.0;
  for (double value : residuals) {
    if (!std::isnan(value)) errors += std::fabs(value);
  }
  double scale = 0.0;
  for (double value : actual) scale += std::fabs(value);
  return (100.0 * errors) / scale;
}

// Expects values without NaN: a single one makes the mean and deviation NaN, so no comparison
// holds and no position is reported.
ZscoreOutliers zscore_outliers(std::span<const double> values, double threshold) {
  ZscoreOutliers result;
  const double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (double value : values) mean += value;
  mean /= n;
  double squares = 0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  const double deviation = std::sqrt(squares / (n - 1.0));
  // Must precede the loop, which divides by the deviation.
  if (deviation == 0.0) {
    result.zero_spread = true;
    return result;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::fabs((values[i] - mean) / deviation) > threshold) result.positions.push_back(i);
  }
  return result;
}

double sample_skewness(std::span<const double> values) {
  double n = 0.0;
  double total = 0.0;
  for (double value : values) {
    if (std::isnan(value)) continue;
    n += 1.0;
    total += value;
  }
  // The formula divides by n - 2, so two values have no result. For 1, 2, 6 the squares sum to 14
  // and the cubes to 18, giving about 1.46.
  if (n < 3.0) return std::numeric_limits<double>::quiet_NaN();
  const double mean = total / n;
  double squares = 0.0;
  double cubes = 0.0;
  for (double value : values) {
    if (std::isnan(value)) continue;
    const double deviation = value - mean;
    squares += deviation * deviation;
    cubes += deviation * deviation * deviation;
  }
  constexpr double kRounding = 1e-14;
  // Avoids dividing by a sum that is only rounding noise. The limit is absolute, so a few values
  // differing by about 1e-8 also give 0.
  if (std::fabs(squares) < kRounding) return 0.0;
  if (std::fabs(cubes) < kRounding) cubes = 0.0;
  return n * std::sqrt(n - 1.0) / (n - 2.0) * cubes / std::pow(squares, 1.5);
}

std::vector<std::size_t> iqr_outliers(std::span<const double> values) {
  const datasets::QuartileFences fences = datasets::quartile_fences(datasets::present_numbers(values));
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // NaN fails both comparisons, so missing values are never listed, and positions refer to the
    // full span rather than to the filtered values behind the fences.
    if (values[i] < fences.lower || values[i] > fences.upper) positions.push_back(i);
  }
  return positions;
}

std::vector<std::size_t> lags_above(std::span<const double> correlations, double threshold) {
  std::vector<std::size_t> lags;
  // Lag 0 is skipped because a series correlates perfectly with itself. The comparison is signed,
  // so -0.9 is no peak at a threshold of 0.5.
  for (std::size_t lag = 1; lag < correlations.size(); ++lag) {
    if (correlations[lag] > threshold) lags.push_back(lag);
  }
  return lags;
}

}  // namespace pellar::core::metrics
