#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datasets/quantiles.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::calculation_handlers {

// The numeric pieces of the default histogram: bucket counts, edges and shares, computed
// as NumPy computes them (same operation order, no fused multiply-adds).

/// max(10, round-half-even(1 + 3.322 * log10(n))); `n` must be positive.
int default_bucket_count(std::int64_t n);

/// The n + 1 positions (k / n) * 100, k = 0..n.
std::vector<double> percent_positions(int n);

/// Rescales `values` in place so that they run from `lo` to `hi` (add -min, multiply by
/// (hi - lo) / max, add lo).
void scale_range(std::span<double> values, double lo, double hi);

/// Equal-width edges over [lo, hi]: the scaled positions, with the first edge set to `lo`
/// and the last to `hi` exactly, so that the largest value is always counted.
std::vector<double> equal_width_edges(int n, double lo, double hi);

/// Refuses a bucket type other than "bins", "quantiles" and "fixed" (InvalidArgument).
void check_bucket_type(std::string_view bucket_type);

// The quantiles of the histogram's buckets are the datasets' (NumPy's linear ones).
using datasets::percentile_of_sorted;
using datasets::quantile_of_sorted;
using datasets::quantile_positions;
using datasets::quantiles_of;

/// The least and greatest finite value of two samples together (NaN, NaN when there is
/// none): NaN and the infinities do not stretch the edges made from it.
std::pair<double, double> value_range(std::span<const double> first, std::span<const double> second);

/// The infinities `bucket_counts` counts in the outer buckets: -inf in the first, +inf in
/// the last.
struct OuterInfinities {
  bool below = false;
  bool above = false;
};

/// An infinity is beyond every finite edge. Where the edges reach every finite value of the
/// samples binned on them on one side (edges made from their finite values, or wider), the
/// infinities of that side are counted in the outer bucket there; where a finite value lies
/// beyond that outer edge, an infinity is beyond the edges as that value is and falls in no
/// bucket. `finite_range` is the samples' `value_range` (NaN, NaN: no finite value lies beyond).
OuterInfinities outer_infinities(std::pair<double, double> finite_range, std::span<const double> edges);

/// Whether a finite value of the samples binned on the same edges lies below the first edge,
/// and whether one lies above the last: all that `outer_infinities` decides from.
struct FiniteBeyond {
  bool below = false;
  bool above = false;
};

/// The same rule for samples whose range is not at hand, only whether a finite value lies
/// beyond the edges (as a distributed count finds it).
OuterInfinities outer_infinities(FiniteBeyond beyond);

/// The outer bucket of `buckets` in which `outer` counts `value`: 0 for -inf, buckets - 1 for
/// +inf, -1 for a value that is no infinity or an infinity that `outer` leaves out.
std::int32_t outer_bucket(double value, OuterInfinities outer, std::size_t buckets);

/// Counts of `values` per bucket of `edges` as `numpy.histogram` counts them: [e_i, e_i+1)
/// and a closed last bucket; values outside the edges and NaN are dropped, but for the
/// infinities that `outer` counts in the outer buckets. Throws InvalidArgument when the
/// edges decrease.
std::vector<std::int64_t> bucket_counts(std::span<const double> values, std::span<const double> edges,
                                        OuterInfinities outer = {});

/// Sorted copy without NaN values (their count is returned through `nan_count`).
std::vector<double> sorted_without_nan(std::span<const double> values, std::int64_t* nan_count = nullptr);

/// Counts of the categories of two samples, the categories in order of first appearance
/// over the first sample and then the second (the order the categorical shares follow).
/// Missing values are one category of their own on both sides (so that equal shares of
/// missing cells are no drift), placed where the first missing value appears.
struct CategoryCounts {
  std::vector<std::int64_t> first;
  std::vector<std::int64_t> second;
};
/// `*_missing` flags the missing values (one byte per value; empty: none is missing).
CategoryCounts category_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                               std::span<const std::uint8_t> first_missing = {},
                               std::span<const std::uint8_t> second_missing = {});
CategoryCounts category_counts(std::span<const std::string_view> first, std::span<const std::string_view> second,
                               std::span<const std::uint8_t> first_missing = {},
                               std::span<const std::uint8_t> second_missing = {});
/// Numbers as categories: NaN is the missing category, 0.0 and -0.0 are one category.
CategoryCounts category_counts(std::span<const double> first, std::span<const double> second);

/// The number of NaN values.
std::int64_t nan_count(std::span<const double> values);

/// The same counts for two table columns read at `first_rows` and `second_rows` (a column's
/// own order when empty): integer and boolean columns by their integers, numeric columns
/// of which one holds floats, and codes over numbers (beside each other or a numeric
/// column), by their values as doubles; codes over texts by their codes, categories matched
/// between the two dictionaries by text; missing cells are one category. Nothing for any
/// other pair of columns.
/// `each_row_once`: the rows given list every stored row exactly once (they then decide
/// only the order of the categories, and the counts are taken in storage order).
std::optional<CategoryCounts> table_category_counts(const datasets::TableColumn& first,
                                                    std::span<const std::int64_t> first_rows,
                                                    const datasets::TableColumn& second,
                                                    std::span<const std::int64_t> second_rows,
                                                    bool each_row_once = false);

}  // namespace pellar::core::calculation_handlers
