#include "spark/calculation_handlers/rank_bins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pellar::spark::calculation_handlers {

std::size_t bin_of(std::span<const double> cuts, double value) {
  return static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), value) - cuts.begin());
}

ValueBins::ValueBins(std::vector<double> cuts_in, double low_value, double high_value) : cuts(std::move(cuts_in)) {
  for (std::size_t range = 0; range <= cuts.size(); ++range) {
    const double start = range == 0 ? low_value : cuts[range - 1];
    const double end = range == cuts.size() ? high_value : cuts[range];
    starts.push_back(start);
    ends.push_back(end);
    const double width = (end - start) / static_cast<double>(kSubBins);
    widths.push_back(width > 0.0 && std::isfinite(width) ? width : 0.0);
  }
}

std::size_t ValueBins::bin_of(double value) const {
  const std::size_t range = calculation_handlers::bin_of(cuts, value);
  if (!(widths[range] > 0.0)) return range * kSubBins;
  const double step = std::floor((value - starts[range]) / widths[range]);
  const auto last = static_cast<double>(kSubBins - 1);
  return range * kSubBins + static_cast<std::size_t>(std::min(std::max(step, 0.0), last));
}

double ValueBins::low(std::size_t bin) const {
  const std::size_t range = bin / kSubBins;
  const auto step = static_cast<double>(bin % kSubBins);
  if (step == 0.0 || !(widths[range] > 0.0)) return starts[range];
  // The quotient's rounding moves a value's step by far less than a millionth of a sub-bin.
  return std::max(starts[range], starts[range] + (step - 1e-6) * widths[range]);
}

double ValueBins::high(std::size_t bin) const {
  const std::size_t range = bin / kSubBins;
  const auto step = static_cast<double>(bin % kSubBins);
  if (step + 1.0 == static_cast<double>(kSubBins) || !(widths[range] > 0.0)) return ends[range];
  return std::min(ends[range], starts[range] + (step + 1.0 + 1e-6) * widths[range]);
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
