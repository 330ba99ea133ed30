#pragma once

#include <cstdint>
#include <span>

namespace pellar::core::pipelines {

// Whether chance explains what the default bounds of the time-series profiles find on a
// series: white noise crosses some of them by its nature. Its seasonal-trend decomposition
// puts about a fifth of its variance in the seasonal part at a period of 7 (the bounds are a
// tenth and a fifth), and of a thousand clean values about three lie beyond three deviations
// (the bound is none). A finding is then kept only where the series shows what chance does
// not give at `kTimeseriesChanceLevel`.

/// The level at which the chance of a finding on one series is judged.
inline constexpr double kTimeseriesChanceLevel = 0.01;

/// The Kruskal-Wallis p-value of the values grouped by their place in a season of `period`
/// (position modulo `period`, in series order): the chance that the seasons' places differ
/// this much in a series without a season. Ties take their mean rank, with the usual
/// correction; 1 when fewer than two places hold values or all values are equal.
double seasonal_places_pvalue(std::span<const double> values, std::int64_t period);

/// Whether the values the z-score rule at `threshold` finds among `values` (sample mean and
/// deviation) are all values that a clean sample of this many reaches by chance: none passes
/// the library's outlier limit (`datasets::outlier_positions`). False for a threshold below 3,
/// which asks for a share of the values and is taken as given.
bool zscore_outliers_within_chance(std::span<const double> values, double threshold);

}  // namespace pellar::core::pipelines
