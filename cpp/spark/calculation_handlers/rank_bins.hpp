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

/// The sub-bins of equal width each range between two cuts is split into.
inline constexpr std::size_t kSubBins = 32;

/// The bins of a column of values between `low` and `high`: the ranges between its `cuts` (sorted,
/// distinct, within them), each split into `kSubBins` of equal width. A value's bin is its range's
/// first sub-bin plus floor((value - start) / width) kept within the range, as Spark computes it
/// from the same numbers; a range of one value is one bin.
struct ValueBins {
  std::vector<double> cuts;
  std::vector<double> starts;  ///< per range, its least value
  std::vector<double> ends;    ///< per range, its largest value (the next cut, excluded, or `high`)
  std::vector<double> widths;  ///< per range, its sub-bins' width (0 for a range of one value)

  ValueBins(std::vector<double> cuts, double low, double high);
  std::size_t count() const { return (cuts.size() + 1) * kSubBins; }
  std::size_t bin_of(double value) const;
  /// Bounds within which every value of the bin lies.
  double low(std::size_t bin) const;
  double high(std::size_t bin) const;
};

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
