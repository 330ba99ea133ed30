#include "core/datasets/robust_band.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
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

std::vector<double> values_other_than(std::span<const double> present, double repeated) {
  std::vector<double> others;
  for (double value : present) {
    if (value != repeated) others.push_back(value);
  }
  return others;
}

// The band of a column whose `repeated` value is a point mass: the band of the `others` as a
// column of their own (read by `own_band` where they are enough to hold one and are no point mass
// themselves), its centre reaching over to the repeated value; else the median distance of the
// others from it as the spread, the centre the repeated value, or that distance on each side of it
// where `centre_spreads` (the quartiles).
template <typename OwnBand>
RobustBand band_beside_repeated(double repeated, const std::vector<double>& others, const OwnBand& own_band,
                                bool centre_spreads) {
  if (others.empty()) return {repeated, repeated, 0.0};
  // Others a quarter of which are one value too have a spread of that value's few neighbours,
  // as the column had.
  if (others.size() >= kFewestOtherValues && !spread_point_mass(others)) {
    const RobustBand own = own_band(others);
    if (own.spread > 0.0) return {std::min(repeated, own.low), std::max(repeated, own.high), own.spread};
  }
  const double distance = median_distance(others, repeated);
  if (!centre_spreads) return {repeated, repeated, distance};
  return {repeated - distance, repeated + distance, 2.0 * distance};
}

}  // namespace

bool holds_point_mass(std::int64_t held, std::int64_t present) { return held >= 2 && 4 * held > present; }

namespace {

// A value held by fewer rows than a quarter, more than twice as often as any other value and by
// more than `kSpikeShare` of the rows, strictly between the others' smallest and largest values.
constexpr double kSpikeShare = 0.01;

std::optional<double> spike(std::span<const double> present) {
  std::vector<double> order(present.begin(), present.end());
  std::sort(order.begin(), order.end());
  double most_value = 0.0;
  std::size_t most = 0;
  std::size_t second = 0;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && order[end] == order[begin]) ++end;
    const std::size_t run = end - begin;
    if (run > most) {
      second = most;
      most = run;
      most_value = order[begin];
    } else {
      second = std::max(second, run);
    }
    begin = end;
  }
  const auto n = static_cast<double>(order.size());
  if (most <= 2 * second || !(static_cast<double>(most) > kSpikeShare * n)) return std::nullopt;
  // At an end of the column (the zeros below amounts, a cap above them) the value does not sit
  // among the others, and the column's quartiles are not drawn in by it.
  if (!(order.front() < most_value && most_value < order.back())) return std::nullopt;
  return most_value;
}

}  // namespace

std::optional<double> point_mass(std::span<const double> present) {
  const std::size_t n = present.size();
  if (n == 0) return std::nullopt;
  // A run of more than n / 4 of the sorted values holds an order position on each side of the
  // linear quartiles or of the median: the values there are the only ones that can be held so often.
  const std::size_t last = n - 1;
  const std::size_t positions[] = {last / 4,       (last + 3) / 4, last / 2,
                                   (last + 1) / 2, 3 * last / 4,   (3 * last + 3) / 4};
  std::vector<double> order(present.begin(), present.end());
  std::vector<double> held_at;
  auto from = order.begin();
  for (std::size_t position : positions) {
    const auto at = order.begin() + static_cast<std::ptrdiff_t>(position);
    if (at >= from) {
      std::nth_element(from, at, order.end());
      from = at + 1;
    }
    if (std::find(held_at.begin(), held_at.end(), *at) == held_at.end()) held_at.push_back(*at);
  }
  std::optional<double> mass;
  std::size_t most = 0;
  for (double value : held_at) {
    const auto held = static_cast<std::size_t>(std::count(present.begin(), present.end(), value));
    if (holds_point_mass(static_cast<std::int64_t>(held), static_cast<std::int64_t>(n)) && held > most) {
      mass = value;
      most = held;
    }
  }
  return mass;
}

std::optional<double> spread_point_mass(std::span<const double> present) {
  const std::optional<double> mass = point_mass(present);
  return mass ? mass : spike(present);
}

RobustBand median_band(std::span<const double> present, double median) {
  if (present.empty()) return {kNaN, kNaN, kNaN};
  const std::optional<double> repeated = spread_point_mass(present);
  if (!repeated) return {median, median, median_deviation(present, median)};
  auto own_band = [](const std::vector<double>& values) {
    const double centre = median_of(values);
    return RobustBand{centre, centre, median_deviation(values, centre)};
  };
  return band_beside_repeated(*repeated, values_other_than(present, *repeated), own_band, false);
}

RobustBand quartile_band(std::span<const double> present, double q1, double q3) {
  if (std::isnan(q1) || std::isnan(q3)) return {kNaN, kNaN, kNaN};
  // A point mass holds a quartile or the median: the quartiles meet at it, or one of them is it
  // and the other falls among the few values nearest it, or they lie within the others' body
  // closer than the others' own quartiles: a spread that says nothing of the others.
  const std::optional<double> repeated = spread_point_mass(present);
  if (!repeated) return {q1, q3, q3 - q1};
  auto own_band = [](const std::vector<double>& values) {
    const std::vector<double> quartiles = quantiles_at(values, kQuartiles);
    return RobustBand{quartiles[0], quartiles[1], quartiles[1] - quartiles[0]};
  };
  return band_beside_repeated(*repeated, values_other_than(present, *repeated), own_band, true);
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
