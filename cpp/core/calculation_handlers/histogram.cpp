#include "core/calculation_handlers/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.hpp"

namespace pellar::core::calculation_handlers {

int default_bucket_count(std::int64_t n) {
  const double estimate = std::nearbyint(1.0 + 3.322 * std::log10(static_cast<double>(n)));
  return std::max(10, static_cast<int>(estimate));
}

std::vector<double> percent_positions(int n) {
  std::vector<double> positions(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const double fraction = static_cast<double>(k) / static_cast<double>(n);
    positions[static_cast<std::size_t>(k)] = fraction * 100.0;
  }
  return positions;
}

void scale_range(std::span<double> values, double lo, double hi) {
  if (values.empty()) return;
  const double shift = -*std::min_element(values.begin(), values.end());
  for (double& value : values) value += shift;
  const double factor = (hi - lo) / *std::max_element(values.begin(), values.end());
  for (double& value : values) value *= factor;
  for (double& value : values) value += lo;
}

std::vector<double> equal_width_edges(int n, double lo, double hi) {
  std::vector<double> edges = percent_positions(n);
  scale_range(edges, lo, hi);
  edges.front() = lo;
  edges.back() = hi;
  return edges;
}

double quantile_of_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(sorted.back())) return std::numeric_limits<double>::quiet_NaN();
  const auto count = static_cast<double>(sorted.size());
  const double virtual_index = (count - 1.0) * q;
  const double last = count - 1.0;
  double previous_index = std::floor(virtual_index);
  std::size_t previous = 0;
  std::size_t next = 0;
  if (virtual_index >= last) {
    previous = next = sorted.size() - 1;
    previous_index = -1.0;
  } else if (virtual_index < 0) {
    previous = next = 0;
    previous_index = 0.0;
  } else {
    previous = static_cast<std::size_t>(previous_index);
    next = previous + 1;
  }
  const double gamma = virtual_index - previous_index;
  const double a = sorted[previous];
  const double b = sorted[next];
  const double difference = b - a;
  if (gamma >= 0.5) return b - difference * (1.0 - gamma);
  return a + difference * gamma;
}

double percentile_of_sorted(std::span<const double> sorted, double p) {
  return quantile_of_sorted(sorted, p / 100.0);
}

std::vector<std::int64_t> bucket_counts(std::span<const double> values, std::span<const double> edges) {
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (edges[i - 1] > edges[i]) {
      throw common::InvalidArgument("`bins` must increase monotonically, when an array");
    }
  }
  if (edges.size() < 2) return {};
  std::vector<double> sorted = sorted_without_nan(values);
  std::vector<std::int64_t> cumulative(edges.size());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    cumulative[i] = std::lower_bound(sorted.begin(), sorted.end(), edges[i]) - sorted.begin();
  }
  cumulative.back() = std::upper_bound(sorted.begin(), sorted.end(), edges.back()) - sorted.begin();
  std::vector<std::int64_t> counts(edges.size() - 1);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) counts[i] = cumulative[i + 1] - cumulative[i];
  return counts;
}

std::vector<double> sorted_without_nan(std::span<const double> values, std::int64_t* nan_count) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (double value : values) {
    if (!std::isnan(value)) sorted.push_back(value);
  }
  if (nan_count != nullptr) *nan_count = static_cast<std::int64_t>(values.size() - sorted.size());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace pellar::core::calculation_handlers
