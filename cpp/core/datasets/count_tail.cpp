#include "core/datasets/count_tail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pellar::core::datasets {

double count_tail_limit(double mean, double variance, double chance) {
  if (!(mean > 0.0) || !(chance > 0.0)) return std::numeric_limits<double>::infinity();
  // Poisson: P(k + 1) / P(k) = mean / (k + 1). Negative binomial of r = mean^2 / (variance - mean)
  // and q = (variance - mean) / variance: P(k + 1) / P(k) = q (k + r) / (k + 1).
  const bool poisson = !(variance > mean);
  const double q = poisson ? 0.0 : (variance - mean) / variance;
  const double r = poisson ? 0.0 : mean * mean / (variance - mean);
  auto log_probability = [&](double k) {
    if (poisson) return -mean + k * std::log(mean) - std::lgamma(k + 1.0);
    return std::lgamma(k + r) - std::lgamma(r) - std::lgamma(k + 1.0) + r * std::log1p(-q) + k * std::log(q);
  };
  auto ratio = [&](double k) { return poisson ? mean / (k + 1.0) : q * (k + r) / (k + 1.0); };
  // Beyond the mode the ratios fall below 1 and, for r >= 1, keep falling; for r < 1 they rise
  // towards q. Either way every later ratio is at most max(ratio(k), q), and the tail from k is at
  // most P(k) / (1 - that).
  const double log_chance = std::log(chance);
  for (double k = std::ceil(mean);; k += 1.0) {
    const double step = std::max(ratio(k), q);
    if (step < 1.0 && log_probability(k) - std::log1p(-step) < log_chance) return k;
    if (k > mean + 1e6) return std::numeric_limits<double>::infinity();
  }
}

std::optional<double> moments_excuse_limit(std::span<const double> present, std::span<const std::size_t> candidates,
                                           double chance) {
  if (present.empty()) return std::nullopt;
  if (one_value_or_truth_values(present)) return std::numeric_limits<double>::infinity();
  // The widest law the excuse admits: a variance twice the mean.
  auto law_limit = [&](std::span<const double> counts) {
    double sum = 0.0;
    for (double value : counts) sum += value;
    const double mean = sum / static_cast<double>(counts.size());
    return count_tail_limit(mean, kCountDispersionBound * mean, chance);
  };
  if (extremes_expected_by_moments(present)) return law_limit(present);
  if (candidates.empty()) return std::nullopt;
  // The values beyond the bound can raise the variance far beyond the mean (counts planted beside
  // Poisson or negative binomial counts): the body without them tells whether the column is
  // counts of events, and its law how far their excuse reaches.
  std::vector<bool> beyond(present.size(), false);
  for (std::size_t at : candidates) beyond[at] = true;
  std::vector<double> body;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!beyond[i]) body.push_back(present[i]);
  }
  const bool whole = std::all_of(present.begin(), present.end(),
                                 [](double value) { return value >= 0.0 && value == std::floor(value); });
  if (!whole || body.size() < 2 || one_value_or_truth_values(body) || !extremes_expected_by_moments(body)) {
    return std::nullopt;
  }
  return law_limit(body);
}

std::optional<double> moments_excuse_limit(const PresentShape& shape, double chance) {
  if (!extremes_expected_by_moments(shape)) return std::nullopt;
  if (shape.distinct <= 1 || shape.zero_one) return std::numeric_limits<double>::infinity();
  return count_tail_limit(shape.mean, kCountDispersionBound * shape.mean, chance);
}

double chance_beyond(double bound) { return 0.5 * std::erfc(bound / std::sqrt(2.0)); }

}  // namespace pellar::core::datasets
