#include "core/metrics/timeseries_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::core::metrics {

double weighted_mape(std::span<const double> actual, std::span<const double> residuals) {
  double errors = 0.0;
  for (double value : residuals) {
    if (!std::isnan(value)) errors += std::fabs(value);
  }
  double scale = 0.0;
  for (double value : actual) scale += std::fabs(value);
  return (100.0 * errors) / scale;
}

ZscoreOutliers zscore_outliers(std::span<const double> values, double threshold) {
  ZscoreOutliers result;
  const double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (double value : values) mean += value;
  mean /= n;
  double squares = 0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  const double deviation = std::sqrt(squares / (n - 1.0));
  if (deviation == 0.0) {
    result.zero_spread = true;
    return result;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::fabs((values[i] - mean) / deviation) > threshold) result.positions.push_back(i);
  }
  return result;
}

std::vector<std::size_t> iqr_outliers(std::span<const double> values) {
  const datasets::QuartileFences fences = datasets::quartile_fences(datasets::present_numbers(values));
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < fences.lower || values[i] > fences.upper) positions.push_back(i);
  }
  return positions;
}

std::vector<std::size_t> lags_above(std::span<const double> correlations, double threshold) {
  std::vector<std::size_t> lags;
  for (std::size_t lag = 1; lag < correlations.size(); ++lag) {
    if (correlations[lag] > threshold) lags.push_back(lag);
  }
  return lags;
}

}  // namespace pellar::core::metrics
