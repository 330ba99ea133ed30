#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::datasets {

// The numeric pass behind a histogram: one sweep over a column for the extremes that its
// bin edges are formed from, its distinct values (counted up to a cap) and whether they are
// whole, then one sweep that counts the values per right-closed bin. Missing values (NaN)
// are left out. Infinite values, and finite ones so large that the edge arithmetic (the
// range, its 0.1 % adjustments) would overflow, take no part in the edges: they are
// counted in the outer bins.

/// The largest magnitude that takes part in bin edges: the range of two such values and
/// their 0.1 % widening stay finite.
inline constexpr double kLargestEdgeValue = std::numeric_limits<double>::max() / 4.0;

/// Whether a present value takes part in the bin edges.
bool forms_edges(double value);

struct ColumnSummary {
  std::size_t present = 0;   // values that are not NaN
  std::size_t in_range = 0;  // present values that form the edges
  double minimum = 0.0;      // extremes of the values in range
  double maximum = 0.0;
  std::size_t distinct = 0;  // distinct values in range: exact up to `cap`, then cap + 1
  bool whole = true;         // every distinct value counted is a whole number
};

ColumnSummary summarise_column(std::span<const double> values, std::size_t cap);

/// A column of at most this many distinct values, all whole, has one bin per value.
inline constexpr std::size_t kMaximumEncodedValues = 100;

/// Counts per bin (edges[i], edges[i + 1]]; a value at or below edges[0] falls in the first
/// bin and a value above the last edge in the last.
std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges);

/// The bins pandas' `cut` makes of a column's two extremes into `count` right-closed bins,
/// lowest included: the edges the values are counted on, and the rounded breaks its
/// intervals are labelled with. Extremes too close for `count` distinct edges (equal but for
/// their last digits) get the bins of the minimum alone, where pandas refuses the repeated
/// edges; nothing when even those repeat (pandas refuses such bins). InvalidArgument when
/// `count` is below 1.
struct CutBins {
  std::vector<double> edges;
  std::vector<double> breaks;
};
std::optional<CutBins> cut_extremes(double minimum, double maximum, std::int64_t count);

/// The label of the bin (left, right]: its rounded midpoint as a whole number when the bins
/// stand for encoded values, else its left break rounded to two decimals.
std::string bin_label(double left, double right, bool encoded);

}  // namespace pellar::core::datasets
