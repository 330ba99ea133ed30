#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pellar::core::algorithms {

// Candidate split values of a node's column. Categorical columns offer every distinct
// value; continuous columns offer the distinct quantiles at i x step (step = max(min
// samples / node rows, 0.01)), interpolated as v[h] + (h - floor h) * (v[h + 1] - v[h])
// with h = q * (n - 1), or a median (the mean when the median is the maximum) when the
// node is too small for any quantile. Missing values (NaN) take no part in quantiles,
// medians, means or the distinct count of a continuous column.

struct QuantileGrid {
  double step = 0.0;
  std::vector<double> points;
};

/// The quantile points for a node of `node_samples` rows.
QuantileGrid quantile_grid(std::int64_t min_samples, std::int64_t node_samples);

/// The linear-interpolation quantile of ascending `sorted` (not empty) at `point`.
double interpolated_quantile(std::span<const double> sorted, double point);

/// The same quantile of `size` ascending values told by index (`at(k)`).
template <class At>
double interpolated_quantile_at(std::size_t size, double point, At at) {
  const double h = point * static_cast<double>(size - 1);
  const double below = std::floor(h);
  const auto index = static_cast<std::size_t>(below);
  const double fraction = h - below;
  // A whole h names a stored value; the formula would turn an infinite neighbour into NaN.
  if (fraction == 0.0 || index + 1 >= size) return at(index);
  const double low = at(index);
  return low + fraction * (at(index + 1) - low);
}

struct ContinuousCandidates {
  /// Distinct present values of the column at the node's rows.
  std::size_t distinct = 0;
  QuantileGrid grid;
  /// The candidate values, ascending (empty when `distinct` < 2).
  std::vector<double> values;
  /// The fallback's median was the maximum, so the mean was taken; `value_counts` then
  /// holds each distinct value with its number of rows.
  bool median_at_maximum = false;
  std::vector<std::pair<double, std::int64_t>> value_counts;
};

/// The candidates of a continuous column whose present values at a node of
/// `node_samples` rows are `sorted` (ascending, no NaN).
ContinuousCandidates continuous_candidates(std::span<const double> sorted, std::int64_t min_samples,
                                           std::int64_t node_samples);

/// The candidates of the bias issue trees: the distinct values, ascending, of NumPy's
/// linear quantiles of the present values `sorted` (ascending, no NaN) at the points of
/// `quantile_grid`, or NumPy's median when there is no point. No candidate when fewer than
/// 2 distinct values are present.
ContinuousCandidates linear_quantile_candidates(std::span<const double> sorted, std::int64_t min_samples,
                                                std::int64_t node_samples);

}  // namespace pellar::core::algorithms
