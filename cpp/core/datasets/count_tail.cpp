#include "core/datasets/count_tail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

namespace {

// The counts and moments `moments_excuse_limit` reads of values in memory: one value is told from
// more, the mean is their sum over their count and the variance is summed about it.
PresentShape counted_shape(std::span<const double> values) {
  PresentShape shape;
  shape.present = static_cast<std::int64_t>(values.size());
  if (values.empty()) return shape;
  const double first = values.front();
  shape.distinct = std::all_of(values.begin(), values.end(), [&](double value) { return value == first; }) ? 1 : 2;
  shape.zero_one = std::all_of(values.begin(), values.end(), [](double value) { return value == 0.0 || value == 1.0; });
  shape.whole_non_negative = std::all_of(values.begin(), values.end(),
                                         [](double value) { return value >= 0.0 && value == std::floor(value); });
  double sum = 0.0;
  for (double value : values) sum += value;
  const auto n = static_cast<double>(values.size());
  shape.mean = sum / n;
  double squares = 0.0;
  for (double value : values) squares += (value - shape.mean) * (value - shape.mean);
  shape.sample_variance = values.size() > 1 ? squares / (n - 1.0) : 0.0;
  return shape;
}

}  // namespace

std::optional<double> moments_excuse_limit(std::span<const double> present, std::span<const std::size_t> candidates,
                                           double chance) {
  if (present.empty()) return std::nullopt;
  const PresentShape values = counted_shape(present);
  if (extremes_expected_by_moments(values) || candidates.empty()) return moments_excuse_limit(values, {}, chance);
  std::vector<bool> beyond(present.size(), false);
  for (std::size_t at : candidates) beyond[at] = true;
  std::vector<double> body;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!beyond[i]) body.push_back(present[i]);
  }
  return moments_excuse_limit(values, counted_shape(body), chance);
}

std::optional<double> moments_excuse_limit(const PresentShape& shape, double chance) {
  return moments_excuse_limit(shape, std::nullopt, chance);
}

std::optional<double> moments_excuse_limit(const PresentShape& values, const std::optional<PresentShape>& body,
                                           double chance) {
  if (values.present <= 0) return std::nullopt;
  if (values.distinct <= 1 || values.zero_one) return std::numeric_limits<double>::infinity();
  // The widest law the excuse admits: a variance twice the mean.
  auto law_limit = [&](const PresentShape& counts) {
    return count_tail_limit(counts.mean, kCountDispersionBound * counts.mean, chance);
  };
  if (extremes_expected_by_moments(values)) return law_limit(values);
  // The values beyond the bound can raise the variance far beyond the mean (counts planted beside
  // Poisson or negative binomial counts): the body without them tells whether the column is
  // counts of events, and its law how far their excuse reaches.
  if (!body || !values.whole_non_negative || body->present < 2 || body->distinct <= 1 || body->zero_one ||
      !extremes_expected_by_moments(*body)) {
    return std::nullopt;
  }
  return law_limit(*body);
}

double chance_beyond(double bound) { return 0.5 * std::erfc(bound / std::sqrt(2.0)); }

}  // namespace pellar::core::datasets
