#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// NumPy's linear quantiles ("linear" method, the default of numpy.quantile and
// numpy.percentile), computed as NumPy computes them.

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
