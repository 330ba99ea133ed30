/*
 * Computes outlier limits for one numeric column by z-score, quartile fences or median deviation,
 * and lists the positions of values beyond them. Statistics come from the numbers that
 * present_numbers returns, while flagging walks the original span, so positions refer to the
 * caller's column. Missing values stay unflagged because comparisons with NaN are false.
 */
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

ZScoreColumn zscore_column(std::span<const double> values, double threshold) {
  const std::vector<double> present = core::datasets::present_numbers(values);
  ZScoreColumn column;
  column.mean = core::datasets::mean_of(present);
  column.std = core::datasets::sample_std_of(present);
  column.lower = column.mean - threshold * column.std;
  column.upper = column.mean + threshold * column.std;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double z = (values[i] - column.mean) / column.std;
    // With a zero std, a value equal to the mean gives 0 / 0 = NaN and is not flagged. A value
    // exactly at the threshold is not flagged either.
    if (std::abs(z) > threshold) column.flagged.push_back(static_cast<std::int64_t>(i));
  }
  return column;
}

double two_sided_p_value(double z) {
  if (std::isnan(z)) return kNaN;
  // scipy's ndtr: erf near the centre, erfc in the tails.
  const double x = std::abs(z) * 0.70710678118654752440;
  // The switch falls at |z| = 1, as x is |z| / sqrt(2). For z = 1.96, x is about 1.386, the erfc
  // branch gives about 0.975, and the p-value is about 0.05.
  const double cdf = x < 0.70710678118654752440 ? 0.5 + 0.5 * std::erf(x) : 1.0 - 0.5 * std::erfc(x);
  return 2.0 * (1.0 - cdf);
}

ZScoreRows zscore_rows(std::span<const double> values, double threshold) {
  // The column is computed first because the loop reuses its mean and std; z and p keep one entry
  // per input value, NaN where the value is missing.
  ZScoreRows rows{zscore_column(values, threshold), std::vector<double>(values.size()),
                  std::vector<double>(values.size())};
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows.z[i] = (values[i] - rows.column.mean) / rows.column.std;
    rows.p[i] = two_sided_p_value(rows.z[i]);
  }
  return rows;
}

std::int64_t missing_values(std::span<const double> values) {
  return std::count_if(values.begin(), values.end(), [](double value) { return std::isnan(value); });
}

std::vector<std::int64_t> flagged_outside(std::span<const double> values, double lower, double upper) {
  std::vector<std::int64_t> flagged;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Both limits are inclusive: with limits 2 and 8, the values 2 and 8 pass and 8.1 is flagged.
    if (values[i] < lower || values[i] > upper) flagged.push_back(static_cast<std::int64_t>(i));
  }
  return flagged;
}

BandColumn iqr_column(std::span<const double> values) {
  const core::datasets::QuartileFences fences =
      core::datasets::quartile_fences(core::datasets::present_numbers(values));
  BandColumn column;
  // A quartile band has two centres, so centre holds the first quartile and upper_centre the
  // third.
  column.centre = fences.q1;
  column.upper_centre = fences.q3;
  column.spread = fences.band.spread;
  column.lower = fences.lower;
  column.upper = fences.upper;
  column.flagged = flagged_outside(values, column.lower, column.upper);
  return column;
}

MedianBand scaled_median_band(std::span<const double> values, double scale) {
  const std::vector<double> present = core::datasets::present_numbers(values);
  MedianBand median{.median = core::datasets::median_of(present), .band = {}};
  median.band = core::datasets::median_band(present, median.median);
  // Only the spread is scaled; the band's low and high ends keep their values.
  median.band.spread *= scale;
  return median;
}

BandColumn mad_column(std::span<const double> values, double threshold) {
  const MedianBand median = scaled_median_band(values, 1.0);
  BandColumn column;
  column.centre = median.median;
  column.spread = median.band.spread;
  // The limits extend from the band's ends, not from the median itself, by threshold times the
  // unscaled spread.
  column.lower = median.band.low - threshold * column.spread;
  column.upper = median.band.high + threshold * column.spread;
  column.flagged = flagged_outside(values, column.lower, column.upper);
  return column;
}

double positive_share(std::span<const double> values) {
  std::size_t positive = 0;
  // NaN and zero do not count as positive but remain in the divisor: 1, 0, NaN and 3 give 2 / 4 =
  // 0.5. An empty span yields NaN.
  for (double value : values) positive += value > 0.0 ? 1 : 0;
  return static_cast<double>(positive) / static_cast<double>(values.size());
}

}  // namespace pellar::engine::anomaly_detection::detectors
