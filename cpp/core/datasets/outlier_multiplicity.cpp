#include "core/datasets/outlier_multiplicity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/quantiles.hpp"

namespace pellar::core::datasets {

namespace {

// The share of the peers' rows whose distance from the median reads their spread, and the
// normal quantile of the same share of |z| (1.6449 standard deviations for 90%). Read above
// the median, the spread follows the widest of peers that mix narrow and wide values (one-row
// values of groups of every size, as a split of the table leaves them), and below the top
// tenth a few planted values do not move it.
constexpr double kSpreadShare = 0.9;
constexpr double kNormalDistance = 1.6448536269514722;

}  // namespace

std::vector<bool> outlying_beside_peers(std::span<const double> present, std::span<const double> candidates,
                                        double limit) {
  std::vector<bool> outlying(candidates.size(), true);
  if (candidates.empty() || present.empty()) return outlying;
  std::vector<double> sorted(present.begin(), present.end());
  std::sort(sorted.begin(), sorted.end());
  // The distinct values and the rows holding each.
  std::vector<double> distinct;
  std::vector<std::int64_t> held;
  for (double value : sorted) {
    if (distinct.empty() || distinct.back() != value) {
      distinct.push_back(value);
      held.push_back(0);
    }
    ++held.back();
  }
  if (distinct.size() < kMultiplicityPeers) return outlying;
  std::vector<std::int64_t> multiplicities = held;
  std::nth_element(multiplicities.begin(), multiplicities.begin() + (kMultiplicityPeers - 1), multiplicities.end());
  const std::int64_t least_reach = multiplicities[kMultiplicityPeers - 1];
  const double median = median_of(sorted);

  // The distance from the median beyond which a value held by at most `most` rows is an outlier.
  std::map<std::int64_t, double> reaches;
  auto reach_for = [&](std::int64_t most) {
    auto found = reaches.find(most);
    if (found != reaches.end()) return found->second;
    std::vector<double> distances;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (held[i] <= most)
        distances.insert(distances.end(), static_cast<std::size_t>(held[i]), std::fabs(distinct[i] - median));
    }
    static constexpr double kShares[] = {kSpreadShare};
    const double reach = limit * quantiles_of(distances, kShares)[0] / kNormalDistance;
    reaches.emplace(most, reach);
    return reach;
  };

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double value = candidates[i];
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), value);
    if (at == distinct.end() || *at != value) continue;  // not a value of the column: the normal rule alone
    const std::int64_t multiplicity = held[static_cast<std::size_t>(at - distinct.begin())];
    outlying[i] = std::fabs(value - median) > reach_for(std::max(multiplicity, least_reach));
  }
  return outlying;
}

}  // namespace pellar::core::datasets
