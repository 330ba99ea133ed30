#include "core/metrics/anomaly_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/column_statistics.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double zero_if_nan(double score) { return std::isnan(score) ? 0.0 : score; }

}  // namespace

void zscore_scores(std::span<const double> values, std::span<double> scores) {
  const std::vector<double> present = datasets::present_numbers(values);
  const double mean = datasets::mean_of(present);
  const double sd = datasets::sample_std_of(present);
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = zero_if_nan(std::abs(values[i] - mean) / sd);
}

void mad_scores(std::span<const double> values, std::span<double> scores) {
  const std::vector<double> present = datasets::present_numbers(values);
  const double median = datasets::median_of(present);
  const double mad = datasets::mad_spread(present, median);
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = zero_if_nan(std::abs(values[i] - median) / mad);
}

void iqr_scores(std::span<const double> values, std::span<double> scores) {
  double q1 = kNaN;
  double q3 = kNaN;
  const bool any_missing = std::any_of(values.begin(), values.end(), [](double x) { return std::isnan(x); });
  if (!any_missing && !values.empty()) {
    const double fractions[] = {0.25, 0.75};
    const std::vector<double> quartiles = calculation_handlers::quantiles_of(values, fractions);
    q1 = quartiles[0];
    q3 = quartiles[1];
  }
  const double width = datasets::quartile_spread(values, q1, q3);
  // Each term is clipped at 0 on its own, NaN passing through as NumPy's clip lets it.
  auto clipped = [](double term) { return std::isnan(term) ? term : std::max(0.0, term); };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    scores[i] = clipped((q1 - x) / width) + clipped((x - q3) / width);
  }
}

}  // namespace pellar::core::metrics
