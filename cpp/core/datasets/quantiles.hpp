#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// NumPy's linear quantiles ("linear" method, the default of numpy.quantile and
// numpy.percentile), computed as NumPy computes them.

/// NumPy's linear quantile `q` of `count` (> 0) sorted values, `at(i)` reading the i-th of them
/// (only the positions `quantile_positions` names are read).
template <class At>
double interpolated_quantile(std::size_t count, double q, const At& at) {
  const auto size = static_cast<double>(count);
  const double virtual_index = (size - 1.0) * q;
  const double last = size - 1.0;
  double previous_index = std::floor(virtual_index);
  std::size_t previous = 0;
  std::size_t next = 0;
  if (virtual_index >= last) {
    previous = next = count - 1;
    previous_index = -1.0;
  } else if (virtual_index < 0) {
    previous = next = 0;
    previous_index = 0.0;
  } else {
    previous = static_cast<std::size_t>(previous_index);
    next = previous + 1;
  }
  const double gamma = virtual_index - previous_index;
  const double a = at(previous);
  const double b = at(next);
  const double difference = b - a;
  if (gamma >= 0.5) return b - difference * (1.0 - gamma);
  return a + difference * gamma;
}

/// NumPy's linear quantile of sorted values at fraction `q` (NaN when a value is NaN).
double quantile_of_sorted(std::span<const double> sorted, double q);

/// NumPy's linear percentile (`p` in 0..100) of sorted values.
double percentile_of_sorted(std::span<const double> sorted, double p);

/// The positions in sorted order (ascending, unique) that NumPy's linear quantiles at
/// `fractions` of `count` (> 0) values read.
std::vector<std::size_t> quantile_positions(std::size_t count, std::span<const double> fractions);

/// NumPy's linear quantiles of unsorted values at each fraction (all NaN when a value is
/// NaN), found by selection rather than a full sort.
std::vector<double> quantiles_of(std::span<const double> values, std::span<const double> fractions);

}  // namespace pellar::core::datasets
