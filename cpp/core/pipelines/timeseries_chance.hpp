#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::pipelines {

// Whether chance explains what the default bounds of the time-series profiles find on a
// series: white noise crosses some of them by its nature. Its seasonal-trend decomposition
// puts about a fifth of its variance in the seasonal part at a period of 7 (the bounds are a
// tenth and a fifth), and of a thousand clean values about three lie beyond three deviations
// (the bound is none). A model's training error below its bound is over-fitting only where
// its test error is beyond it: a model good on both periods has a low training error too. A
// finding is then kept only where the series shows what chance does not give at
// `kTimeseriesChanceLevel`.

/// The level at which the chance of a finding on one series is judged.
inline constexpr double kTimeseriesChanceLevel = 0.01;

/// The Kruskal-Wallis p-value of the values grouped by their place in a season of `period`
/// (position modulo `period`, in series order): the chance that the seasons' places differ
/// this much in a series without a season. Ties take their mean rank, with the usual
/// correction; 1 when fewer than two places hold values or all values are equal.
double seasonal_places_pvalue(std::span<const double> values, std::int64_t period);

/// The values less the mean of their place in a season of `period` (position modulo `period`,
/// in series order), plus the overall mean: the series with its seasons' places levelled. The
/// Dickey-Fuller regression models no season, and a stationary series with a strong season
/// keeps its unit root there by the season alone (12 of 30 weekly series of half a year); with
/// the places levelled it rejects it (30 of 30), while a random walk keeps it either way. The
/// values unchanged for a period below 2.
std::vector<double> without_seasonal_places(std::span<const double> values, std::int64_t period);

/// Whether the values the z-score rule at `threshold` finds among `values` (sample mean and
/// deviation) are all values that a clean sample of this many reaches by chance: none passes
/// the library's outlier limit (`datasets::outlier_positions`). False for a threshold below 3,
/// which asks for a share of the values and is taken as given.
bool zscore_outliers_within_chance(std::span<const double> values, double threshold);

/// A period's errors as percentages of its mean absolute value, `100 |r_i| / mean |a|`: their
/// mean is the period's wMAPE. Residuals that are NaN are left out; empty when the period's
/// values have no size (their mean absolute value is 0 or not finite).
std::vector<double> percentage_errors(std::span<const double> actual, std::span<const double> residuals);

/// The one-sided Mann-Whitney p-value that `larger` tends above `smaller`: the normal
/// approximation of U with the tie and continuity corrections, NaN left out (scipy's `mannwhitneyu(larger,
/// smaller, alternative="greater", method="asymptotic")`); 1 when either side is empty or
/// every value is equal.
double mann_whitney_greater_pvalue(std::span<const double> larger, std::span<const double> smaller);

/// Whether chance explains a model's training error below its bound: the test period's
/// percentage errors are not beyond the training period's at `kTimeseriesChanceLevel`. False
/// when a period's errors cannot be measured (the crossing is then taken as given).
bool training_error_within_chance(std::span<const double> train_actual, std::span<const double> train_residuals,
                                  std::span<const double> test_actual, std::span<const double> test_residuals);

}  // namespace pellar::core::pipelines
