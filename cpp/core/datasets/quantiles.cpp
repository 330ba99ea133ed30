#include "core/datasets/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellar::core::datasets {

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

double percentile_of_sorted(std::span<const double> sorted, double p) { return quantile_of_sorted(sorted, p / 100.0); }

namespace {

// Places the order statistics at `wanted` (sorted, unique, within `values`) where a sort
// would put them, dividing the range at the middle wanted index each time.
void select_order_statistics(std::vector<double>& values, std::span<const std::size_t> wanted, std::size_t begin,
                             std::size_t end) {
  if (wanted.empty() || begin >= end) return;
  const std::size_t middle = wanted.size() / 2;
  const std::size_t index = wanted[middle];
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(begin),
                   values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
  select_order_statistics(values, wanted.first(middle), begin, index);
  select_order_statistics(values, wanted.subspan(middle + 1), index + 1, end);
}

}  // namespace

std::vector<std::size_t> quantile_positions(std::size_t count, std::span<const double> fractions) {
  const double last = static_cast<double>(count) - 1.0;
  std::vector<std::size_t> wanted;
  for (double fraction : fractions) {
    const double virtual_index = last * fraction;
    if (virtual_index >= last) {
      wanted.push_back(count - 1);
    } else if (virtual_index < 0) {
      wanted.push_back(0);
    } else {
      const auto previous = static_cast<std::size_t>(std::floor(virtual_index));
      wanted.push_back(previous);
      wanted.push_back(previous + 1);
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

std::vector<double> quantiles_of(std::span<const double> values, std::span<const double> fractions) {
  std::vector<double> result(fractions.size(), std::numeric_limits<double>::quiet_NaN());
  if (values.empty()) return result;
  for (double value : values) {
    if (std::isnan(value)) return result;
  }
  std::vector<double> work(values.begin(), values.end());
  const std::vector<std::size_t> wanted = quantile_positions(work.size(), fractions);
  select_order_statistics(work, wanted, 0, work.size());
  // Only the selected positions are read; quantile_of_sorted reads exactly those.
  for (std::size_t i = 0; i < fractions.size(); ++i) result[i] = quantile_of_sorted(work, fractions[i]);
  return result;
}

}  // namespace pellar::core::datasets
