#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pellar::spark::calculation_handlers {

// Exact order statistics of a stored column from the rows its value bins hold: one job counts the
// rows of each bin, the bins that can hold the wanted ranks are chosen from those counts alone,
// and a second job brings back the values of those bins only. Any cuts give the exact statistic;
// cuts near the column's quantiles keep the bins brought back small.

/// The bin of `value` among the sorted, distinct `cuts`: the number of cuts at or below it (bin 0
/// below the first cut, the last bin at or above the last).
std::size_t bin_of(std::span<const double> cuts, double value);

/// The keys of a bin's rows lie within [low, high]; `rows` of them belong to the set ranked.
struct KeyBin {
  double low = 0.0;
  double high = 0.0;
  std::int64_t rows = 0;
};

/// The bins that hold every key of ranks `first` to `last` (0-based, in key order, within the
/// set's rows), and the keys `from` and `to` between which those keys lie; bins below `from` that
/// are not brought back hold `below` rows.
struct RankBracket {
  double from = 0.0;
  double to = 0.0;
  std::int64_t below = 0;
  std::vector<std::size_t> bins;
};
RankBracket bracket_ranks(std::span<const KeyBin> bins, std::int64_t first, std::int64_t last);

/// The keys at `ranks` (each within the bracket's ranks) from the keys, with their rows, of the
/// set's rows in the bracket's bins (in any order).
std::vector<double> keys_at_ranks(const RankBracket& bracket, std::vector<std::pair<double, std::int64_t>> keys,
                                  std::span<const std::int64_t> ranks);

}  // namespace pellar::spark::calculation_handlers
