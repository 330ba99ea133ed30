#include "core/pipelines/timeseries_chance.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/algorithms/segment_significance.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::core::pipelines {

double seasonal_places_pvalue(std::span<const double> values, std::int64_t period) {
  const std::size_t n = values.size();
  if (period < 2 || n < 2) return 1.0;
  const auto places = static_cast<std::size_t>(period);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  // Mean ranks (1-based) per tie run; the sum of t^3 - t over the runs for the correction.
  std::vector<double> rank_sums(places, 0.0);
  std::vector<double> counts(places, 0.0);
  double ties = 0.0;
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && values[order[end]] == values[order[begin]]) ++end;
    const double rank = 0.5 * static_cast<double>(begin + 1 + end);
    const double run = static_cast<double>(end - begin);
    ties += run * run * run - run;
    for (std::size_t i = begin; i < end; ++i) rank_sums[order[i] % places] += rank;
    begin = end;
  }
  for (std::size_t i = 0; i < n; ++i) counts[i % places] += 1.0;
  const double total = static_cast<double>(n);
  const double correction = 1.0 - ties / (total * total * total - total);
  const auto held = static_cast<double>(std::count_if(counts.begin(), counts.end(), [](double c) { return c > 0; }));
  if (held < 2.0 || !(correction > 0.0)) return 1.0;
  double between = 0.0;
  for (std::size_t p = 0; p < places; ++p) {
    if (counts[p] > 0.0) between += rank_sums[p] * rank_sums[p] / counts[p];
  }
  const double h = (12.0 / (total * (total + 1.0)) * between - 3.0 * (total + 1.0)) / correction;
  return algorithms::regularized_gamma_q(0.5 * (held - 1.0), 0.5 * std::max(h, 0.0));
}

bool zscore_outliers_within_chance(std::span<const double> values, double threshold) {
  if (!datasets::chance_threshold(threshold) || values.size() < 2) return false;
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  double squares = 0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(values.size() - 1));
  if (!(deviation > 0.0)) return false;
  return datasets::outlier_positions(values, mean, deviation, threshold).empty();
}

}  // namespace pellar::core::pipelines
