/*
 * Scores each value of a column by its distance from a centre or band read from that same column.
 * Each kernel first derives its centre and spread, then fills `scores` by index, so `scores` needs
 * at least as many places as `values`. The mean and median kernels set missing values aside first
 * and turn a NaN score into 0, while the quartile kernel lets NaN through.
 */
#include "core/metrics/anomaly_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double zero_if_nan(double score) { return std::isnan(score) ? 0.0 : score; }

}  // namespace

void zscore_scores(std::span<const double> values, std::span<double> scores) {
  const std::vector<double> present = datasets::present_numbers(values);
  const double mean = datasets::mean_of(present);
  const double sd = datasets::sample_std_of(present);
  // For 1, 2, 3 the mean is 2 and the deviation 1, giving scores 1, 0 and 1.
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = zero_if_nan(std::abs(values[i] - mean) / sd);
}

void mad_scores(std::span<const double> values, std::span<double> scores) {
  const std::vector<double> present = datasets::present_numbers(values);
  const datasets::RobustBand band = datasets::median_band(present, datasets::median_of(present));
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = zero_if_nan(datasets::spreads_beyond(band, values[i]));
}

void iqr_scores(std::span<const double> values, std::span<double> scores) {
  double q1 = kNaN;
  double q3 = kNaN;
  const bool any_missing = std::any_of(values.begin(), values.end(), [](double x) { return std::isnan(x); });
  // With a missing value or an empty column the quartiles stay NaN, and no quantile is computed.
  if (!any_missing && !values.empty()) {
    const double fractions[] = {0.25, 0.75};
    const std::vector<double> quartiles = calculation_handlers::quantiles_of(values, fractions);
    q1 = quartiles[0];
    q3 = quartiles[1];
  }
  const datasets::RobustBand band = datasets::quartile_band(values, q1, q3);
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = datasets::spreads_beyond(band, values[i]);
}

}  // namespace pellar::core::metrics
