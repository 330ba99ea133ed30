#include "core/datasets/outlier_multiplicity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/quantiles.hpp"

namespace pellar::core::datasets {

namespace {

// The share of the peers' rows whose distance from the median reads their spread, and the
// normal quantile of the same share of |z| (1.6449 standard deviations for 90%). Read above
// the median, the spread follows the widest of peers that mix narrow and wide values (one-row
// values of groups of every size, as a split of the table leaves them), and below the top
// tenth a few planted values do not move it.
constexpr double kNormalDistance = 1.6448536269514722;

}  // namespace

double peers_reach(double limit, double spread) { return limit * spread / kNormalDistance; }

double peers_spread(double quantile, double farthest_other, double nearest_candidate, double limit) {
  if (std::isnan(farthest_other)) return farthest_other;
  const double capped = std::min(quantile, farthest_other);
  return nearest_candidate > peers_reach(limit, capped) ? capped : quantile;
}

bool outlying_beside_measured_peers(double value, double spread, const PresentShape& others, const PeersMeasure& peers,
                                    double limit) {
  if (peers.distinct < static_cast<std::int64_t>(kMultiplicityPeers)) return true;
  // Every peer is a candidate: nothing beside them reads a spread, and the normal rule decides.
  if (std::isnan(spread)) return true;
  if (extremes_expected(others, SkewBound::kChance)) return false;
  return std::fabs(value - peers.median) > peers_reach(limit, spread);
}

std::vector<bool> outlying_beside_peers(std::span<const double> present, std::span<const double> candidates,
                                        double limit) {
  std::vector<bool> outlying(candidates.size(), true);
  if (candidates.empty() || present.empty()) return outlying;
  // The rows holding each distinct value (0.0 and -0.0 are one value).
  std::unordered_map<double, std::int64_t> rows_of;
  rows_of.reserve(present.size());
  for (double value : present) ++rows_of[value];
  if (rows_of.size() < kMultiplicityPeers) return outlying;
  std::vector<double> distinct;
  std::vector<std::int64_t> held;
  distinct.reserve(rows_of.size());
  held.reserve(rows_of.size());
  for (const auto& [value, rows] : rows_of) {
    distinct.push_back(value);
    held.push_back(rows);
  }
  std::vector<std::int64_t> multiplicities = held;
  std::nth_element(multiplicities.begin(), multiplicities.begin() + (kMultiplicityPeers - 1), multiplicities.end());
  const std::int64_t least_reach = multiplicities[kMultiplicityPeers - 1];
  const double median = median_of(present);

  // The candidates themselves are left out of their peers' skew, which a few planted values
  // among 30 would bend, and may not widen their spread from afar (`peers_spread`).
  const std::unordered_set<double> beyond(candidates.begin(), candidates.end());

  // The distance from the median beyond which a value held by at most `most` rows is an outlier.
  std::map<std::int64_t, double> reaches;
  auto reach_for = [&](std::int64_t most) {
    auto found = reaches.find(most);
    if (found != reaches.end()) return found->second;
    std::vector<double> peers;
    std::vector<double> distances;
    double farthest_other = std::numeric_limits<double>::quiet_NaN();
    double nearest_candidate = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (held[i] > most) continue;
      const double distance = std::fabs(distinct[i] - median);
      distances.insert(distances.end(), static_cast<std::size_t>(held[i]), distance);
      if (beyond.contains(distinct[i])) {
        nearest_candidate = std::isnan(nearest_candidate) ? distance : std::min(nearest_candidate, distance);
        continue;
      }
      peers.insert(peers.end(), static_cast<std::size_t>(held[i]), distinct[i]);
      farthest_other = std::isnan(farthest_other) ? distance : std::max(farthest_other, distance);
    }
    // Peers whose own extremes are expected (the one-order accounts' means of skewed amounts)
    // make no value among them an outlier, as the same values in a column of their own would
    // not be; their skew is read at the chance bound, few as they may be.
    static constexpr double kShares[] = {kPeersSpreadShare};
    const double spread = peers_spread(quantiles_of(distances, kShares)[0], farthest_other, nearest_candidate, limit);
    const double reach = std::isnan(spread)                             ? -std::numeric_limits<double>::infinity()
                         : extremes_expected(peers, SkewBound::kChance) ? std::numeric_limits<double>::infinity()
                                                                        : peers_reach(limit, spread);
    reaches.emplace(most, reach);
    return reach;
  };

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double value = candidates[i];
    const auto at = rows_of.find(value);
    if (at == rows_of.end()) continue;  // not a value of the column: the normal rule alone
    outlying[i] = std::fabs(value - median) > reach_for(std::max(at->second, least_reach));
  }
  return outlying;
}

std::vector<std::size_t> outlier_positions(std::span<const double> present, double mean, double deviation,
                                           double threshold, std::size_t columns) {
  // The bound for this many values; whether the column's extremes are expected is asked (its
  // quantiles found) only when a value lies beyond it, since none lies beyond it otherwise.
  const double bound = outlier_z_limit(threshold, static_cast<std::int64_t>(present.size()), columns);
  std::vector<std::size_t> positions;
  std::vector<double> candidates;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (std::fabs((present[i] - mean) / deviation) > bound) {
      positions.push_back(i);
      candidates.push_back(present[i]);
    }
  }
  if (positions.empty() || !chance_threshold(threshold)) return positions;
  if (std::isinf(outlier_z_limit(threshold, present, columns))) return {};
  // Each value beyond the bound is judged again beside the values held by as few rows.
  const std::vector<bool> kept = outlying_beside_peers(present, candidates, bound);
  std::size_t out = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (kept[i]) positions[out++] = positions[i];
  }
  positions.resize(out);
  return positions;
}

}  // namespace pellar::core::datasets
