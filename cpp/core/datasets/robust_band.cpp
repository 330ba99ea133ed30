#include "core/datasets/robust_band.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/datasets/column_statistics.hpp"

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kQuartiles[] = {0.25, 0.75};

double median_deviation(std::span<const double> present, double centre) {
  std::vector<double> deviations(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) deviations[i] = std::abs(present[i] - centre);
  return median_of(deviations);
}

std::vector<double> values_other_than(std::span<const double> present, double repeated) {
  std::vector<double> others;
  for (double value : present) {
    if (value != repeated) others.push_back(value);
  }
  return others;
}

// The median distance of the other values from the repeated one, the lower of the two middle
// distances for an even count: of two others, a far one does not set the spread that judges it.
// Never 0, since none of them is the repeated value.
double median_distance(std::span<const double> others, double repeated) {
  std::vector<double> distances(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) distances[i] = std::abs(others[i] - repeated);
  const auto middle = distances.begin() + static_cast<std::ptrdiff_t>((distances.size() - 1) / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

bool own_spread_read(std::span<const double> others) { return others.size() >= kFewestOtherValues; }

}  // namespace

RobustBand median_band(std::span<const double> present, double median) {
  if (present.empty()) return {kNaN, kNaN, kNaN};
  const double spread = median_deviation(present, median);
  if (!(spread == 0.0)) return {median, median, spread};
  const std::vector<double> others = values_other_than(present, median);
  if (others.empty()) return {median, median, 0.0};
  if (own_spread_read(others)) {
    const double centre = median_of(others);
    const double own = median_deviation(others, centre);
    if (own > 0.0) return {std::min(median, centre), std::max(median, centre), own};
  }
  return {median, median, median_distance(others, median)};
}

RobustBand quartile_band(std::span<const double> present, double q1, double q3) {
  if (std::isnan(q1) || std::isnan(q3)) return {kNaN, kNaN, kNaN};
  // A value held by more than half the rows is the median. Where the quartiles meet they meet at
  // it; where it lies at one end of the column one quartile is it and the other falls among the
  // few values nearest it, a spread that says nothing of the others.
  const double median = median_of(present);
  const std::vector<double> others = values_other_than(present, median);
  if (2 * others.size() >= present.size()) return {q1, q3, q3 - q1};
  if (others.empty()) return {median, median, 0.0};
  if (own_spread_read(others)) {
    const std::vector<double> quartiles = quantiles_at(others, kQuartiles);
    const double own = quartiles[1] - quartiles[0];
    if (own > 0.0) return {std::min(median, quartiles[0]), std::max(median, quartiles[1]), own};
  }
  const double distance = median_distance(others, median);
  return {median - distance, median + distance, 2.0 * distance};
}

double spreads_beyond(const RobustBand& band, double value) {
  // Each side is clipped at 0 on its own, NaN passing through as NumPy's clip lets it.
  auto clipped = [](double term) { return std::isnan(term) ? term : std::max(0.0, term); };
  return clipped((band.low - value) / band.spread) + clipped((value - band.high) / band.spread);
}

QuartileFences quartile_fences(std::span<const double> present, double factor) {
  const std::vector<double> quartiles = quantiles_at(present, kQuartiles);
  QuartileFences fences{.q1 = quartiles[0], .q3 = quartiles[1], .band = {}, .lower = kNaN, .upper = kNaN};
  fences.band = quartile_band(present, fences.q1, fences.q3);
  fences.lower = fences.band.low - factor * fences.band.spread;
  fences.upper = fences.band.high + factor * fences.band.spread;
  return fences;
}

}  // namespace pellar::core::datasets
