#include "core/datasets/outlier_amounts_law.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/datasets/outlier_tail_gap.hpp"

namespace pellar::core::datasets {
namespace {

// Twice the normal quantile at 7/8, and the width between the 1/8 and 7/8 quantiles of the
// logarithm of an exponential draw (ln ln 8 - ln ln 8/7).
constexpr double kNormalOctileWidth = 2.3006987607520158;
constexpr double kExponentialLogWidth = 2.7455180461263935;

// -ln of the normal survival at z, by its asymptote where the survival underflows.
double normal_hazard(double z) {
  const double survival = 0.5 * std::erfc(z / std::numbers::sqrt2);
  if (survival > 0.0) return -std::log(survival);
  return 0.5 * z * z + std::log(z * std::sqrt(2.0 * std::numbers::pi));
}

// The most extreme values that stand apart among `hazards` (descending), c of them read.
std::size_t apart_of(std::span<const double> hazards, std::size_t c, double level) {
  const double bound = std::log(static_cast<double>(c) / level);
  std::size_t apart = 0;
  for (std::size_t j = 1; j <= c && j < hazards.size(); ++j) {
    if (static_cast<double>(j) * (hazards[j - 1] - hazards[j]) > bound) apart = j;
  }
  return apart;
}

}  // namespace

bool amounts_law_reads(std::optional<double> mass, std::size_t count, double low) {
  return mass && *mass == 0.0 && count >= kFewestAmountsOfLaw && low > 0.0;
}

AmountsLaw amounts_law(std::span<const double> log_octiles) {
  AmountsLaw law;
  law.width = log_octiles[2] - log_octiles[0];
  if (!(law.width > 0.0)) return law;
  law.read = true;
  law.median = log_octiles[1];
  const double skew = (log_octiles[2] + log_octiles[0] - 2.0 * log_octiles[1]) / law.width;
  law.log_normal = skew > kWeibullLogSkew / 2.0;
  return law;
}

double amounts_hazard(const AmountsLaw& law, double amount) {
  const double from_median = std::log(amount) - law.median;
  if (law.log_normal) return normal_hazard(from_median * kNormalOctileWidth / law.width);
  // Weibull of shape k: (x / scale)^k, the median lying at scale (ln 2)^(1/k).
  return std::numbers::ln2 * std::exp(from_median * kExponentialLogWidth / law.width);
}

namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

// The law's cumulative hazard at each of `largest`, in their order.
std::vector<double> hazards_of(std::span<const double> largest, const AmountsLaw& law) {
  std::vector<double> hazards;
  hazards.reserve(largest.size());
  for (double value : largest) hazards.push_back(amounts_hazard(law, value));
  return hazards;
}

}  // namespace

double apart_under_amounts_law(std::span<const double> largest, const AmountsLaw& law, std::size_t count,
                               double threshold, double level) {
  if (!law.read || largest.size() < 2) return kNone;
  const std::vector<double> hazards = hazards_of(largest, law);
  const double beyond_threshold = normal_hazard(threshold);
  const double beyond_bound = std::log(static_cast<double>(count) / level);
  const auto beyond = [&](double edge) {
    const auto n =
        static_cast<std::size_t>(std::count_if(hazards.begin(), hazards.end(), [&](double h) { return h > edge; }));
    return std::max<std::size_t>(n, 1);
  };
  const std::size_t apart =
      std::max(apart_of(hazards, beyond(beyond_threshold), level), apart_of(hazards, beyond(beyond_bound), level));
  return apart == 0 ? kNone : largest[apart - 1];
}

bool long_weibull_tail(const AmountsLaw& law) {
  return law.read && !law.log_normal && kExponentialLogWidth / law.width < kLongWeibullShape;
}

double apart_on_law_scale(std::span<const double> largest, const AmountsLaw& law, std::size_t candidates,
                          double threshold, double level) {
  if (!law.read || largest.size() < 2) return kNone;
  const std::vector<double> hazards = hazards_of(largest, law);
  const double beyond_threshold = normal_hazard(threshold);
  const std::size_t read = std::min(candidates, hazards.size());
  const auto beyond =
      static_cast<std::size_t>(std::count_if(hazards.begin(), hazards.begin() + static_cast<std::ptrdiff_t>(read),
                                             [&](double h) { return h > beyond_threshold; }));
  const double edge = apart_edge(hazards, std::max<std::size_t>(beyond, 1), level);
  const auto apart =
      static_cast<std::size_t>(std::count_if(hazards.begin(), hazards.end(), [&](double h) { return h >= edge; }));
  return apart == 0 ? kNone : largest[apart - 1];
}

double long_tail_edge_on_own_scales(std::span<const double> largest, const AmountsLaw& law, std::size_t candidates,
                                    double threshold, double level) {
  std::vector<double> logs;
  logs.reserve(largest.size());
  for (double value : largest) logs.push_back(std::log(value));
  // The amount of the least logarithm at and beyond the edge (its exponential may round past it).
  const double log_edge = apart_beyond_tail_reach(logs, candidates, level / 2.0);
  const auto apart =
      static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](double log) { return log >= log_edge; }));
  const double beyond_reach = apart == 0 ? kNone : largest[apart - 1];
  if (!long_weibull_tail(law)) return beyond_reach;
  return std::min(beyond_reach, apart_on_law_scale(largest, law, candidates, threshold, level / 2.0));
}

}  // namespace pellar::core::datasets
