#include "spark/calculation_handlers/rank_bins.hpp"

#include <algorithm>
#include <limits>

namespace pellar::spark::calculation_handlers {

std::size_t bin_of(std::span<const double> cuts, double value) {
  return static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), value) - cuts.begin());
}

RankBracket bracket_ranks(std::span<const KeyBin> bins, std::int64_t first, std::int64_t last) {
  // Below a key p lie at most the rows of the bins starting below it, and at least those of the
  // bins ending at or below it: `from` is the largest bound with at most `first` rows possibly
  // below it, `to` the least with at least last + 1 rows surely at or below it.
  std::vector<std::pair<double, std::int64_t>> lows;
  std::vector<std::pair<double, std::int64_t>> highs;
  for (const KeyBin& bin : bins) {
    if (bin.rows <= 0) continue;
    lows.emplace_back(bin.low, bin.rows);
    highs.emplace_back(bin.high, bin.rows);
  }
  std::sort(lows.begin(), lows.end());
  std::sort(highs.begin(), highs.end());
  RankBracket bracket;
  bracket.from = -std::numeric_limits<double>::infinity();
  bracket.to = std::numeric_limits<double>::infinity();
  // Every bound is a candidate; the counts only grow with the key.
  std::vector<double> bounds;
  for (const auto& [key, rows] : lows) bounds.push_back(key);
  for (const auto& [key, rows] : highs) bounds.push_back(key);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::size_t starting = 0;
  std::size_t ending = 0;
  std::int64_t possibly_below = 0;
  std::int64_t surely_at_or_below = 0;
  bool found_to = false;
  for (double bound : bounds) {
    while (starting < lows.size() && lows[starting].first < bound) possibly_below += lows[starting++].second;
    while (ending < highs.size() && highs[ending].first <= bound) surely_at_or_below += highs[ending++].second;
    if (possibly_below <= first) bracket.from = bound;
    if (!found_to && surely_at_or_below >= last + 1) {
      bracket.to = bound;
      found_to = true;
    }
  }
  for (std::size_t b = 0; b < bins.size(); ++b) {
    if (bins[b].rows <= 0) continue;
    if (bins[b].low <= bracket.to && bins[b].high >= bracket.from) {
      bracket.bins.push_back(b);
    } else if (bins[b].high < bracket.from) {
      bracket.below += bins[b].rows;
    }
  }
  return bracket;
}

std::vector<double> keys_at_ranks(const RankBracket& bracket, std::vector<std::pair<double, std::int64_t>> keys,
                                  std::span<const std::int64_t> ranks) {
  std::sort(keys.begin(), keys.end());
  std::vector<double> out;
  for (std::int64_t rank : ranks) {
    // A key at or above `from` has below it the rows left below and the keys brought back before it.
    std::int64_t before = bracket.below;
    double found = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [key, rows] : keys) {
      if (rank < before + rows) {
        found = key;
        break;
      }
      before += rows;
    }
    out.push_back(found);
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
