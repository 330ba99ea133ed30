#include "core/algorithms/trees/instant_quantiles.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::core::algorithms::trees {

namespace {

// Where a fraction falls among `present` ascending values: the two ranks it lies between and
// its weight towards the upper one. pandas hands numpy the fraction as a percentage, which
// numpy divides back, so the fraction read is that round trip's double.
struct Position {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  double weight = 0.0;
};

Position position_of(std::int64_t present, double fraction) {
  const double read = (fraction * 100.0) / 100.0;
  const double index = static_cast<double>(present - 1) * read;
  if (!(index < static_cast<double>(present - 1))) return {present - 1, present - 1, 0.0};
  if (index < 0.0) return {0, 0, 0.0};
  const double lower = std::floor(index);
  const auto rank = static_cast<std::int64_t>(lower);
  return {rank, rank + 1, index - lower};
}

// numpy's linear interpolation of two whole numbers: their difference is taken exactly, the
// rest in doubles, from the nearer end.
double interpolated(std::int64_t low, std::int64_t high, double weight) {
  const auto difference = static_cast<double>(high - low);
  if (weight >= 0.5) return static_cast<double>(high) - difference * (1.0 - weight);
  return static_cast<double>(low) + difference * weight;
}

}  // namespace

std::vector<std::int64_t> quantile_ranks(std::int64_t present, std::span<const double> fractions) {
  std::vector<std::int64_t> ranks;
  if (present <= 0) return ranks;
  for (double fraction : fractions) {
    const Position at = position_of(present, fraction);
    ranks.push_back(at.lower);
    ranks.push_back(at.upper);
  }
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

std::vector<std::int64_t> instant_quantiles(std::int64_t present, std::span<const double> fractions,
                                            std::span<const std::int64_t> ranks,
                                            std::span<const std::int64_t> instants) {
  std::vector<std::int64_t> out;
  if (present <= 0 || ranks.size() != instants.size()) return out;
  const auto instant_at = [&](std::int64_t rank) {
    const auto found = std::lower_bound(ranks.begin(), ranks.end(), rank);
    return instants[static_cast<std::size_t>(found - ranks.begin())];
  };
  for (double fraction : fractions) {
    const Position at = position_of(present, fraction);
    // The double back to a date-time truncates, as numpy's cast does.
    out.push_back(static_cast<std::int64_t>(interpolated(instant_at(at.lower), instant_at(at.upper), at.weight)));
  }
  return out;
}

}  // namespace pellar::core::algorithms::trees
