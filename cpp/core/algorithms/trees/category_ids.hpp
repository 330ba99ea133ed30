#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// Categories that two frames' columns share, for the tests and sweeps that count a node's
// rows per category in both: dense ids over the keys of both columns, ids of a value's
// bucket, and the counts of a node's rows per id. Id -1 is a missing value (or one outside
// every bucket) and is counted nowhere.

/// The distinct present keys of `column` over all its rows, in order of first appearance.
std::vector<double> keys_by_first_row(const TreeColumn& column);

/// Each row's key numbered by first appearance, a missing key numbered as one more value
/// where it first appears (as pandas' `factorize` numbers values when it sets no missing
/// ones apart), and the number of codes.
struct FirstAppearanceCodes {
  std::vector<std::int64_t> codes;
  std::int64_t count = 0;
};
FirstAppearanceCodes first_appearance_codes(const TreeColumn& column);

/// One id per row of each of two columns, and the number of ids.
struct SharedCategoryIds {
  std::vector<std::int32_t> x_ids;
  std::vector<std::int32_t> y_ids;
  std::size_t categories = 0;
};

/// Ids numbered in order of first appearance over the rows of `x`, then of `y`. A key of `y`
/// is first read as a key of `x`: `y_as_x[k]` is the x key of `y_keys[k]` (the keys of
/// `keys_by_first_row(y)`), NaN when `x` cannot hold its value, which is then a category of
/// its own.
SharedCategoryIds shared_category_ids(const TreeColumn& x, const TreeColumn& y, std::span<const double> y_keys,
                                      std::span<const double> y_as_x);

/// Whether `edges` can bucket values: at least two, ascending, none NaN.
bool usable_edges(std::span<const double> edges);

/// The bucket of each value among `edges` (at least two, ascending), as `bucket_of` finds it.
std::vector<std::int32_t> bucket_ids(RowValues values, std::span<const double> edges);

/// The number of `rows` of each id (rows of id -1 left out).
std::vector<std::int64_t> category_counts(std::span<const std::int64_t> rows, std::span<const std::int32_t> ids,
                                          std::size_t categories);

/// The p-value of a chi-square test that the x rows and the y rows fall in the same shares
/// of categories (each row's id in `x_ids` and `y_ids`), the rare ones pooled as
/// `category_homogeneity_pvalue` pools them: the ids follow first appearance, not value.
double shared_categories_pvalue(std::span<const std::int32_t> x_ids, std::span<const std::int32_t> y_ids,
                                std::size_t categories, std::span<const std::int64_t> x_rows,
                                std::span<const std::int64_t> y_rows);

/// The same test over ordered buckets (the ids of `bucket_ids`), neighbours pooled.
double shared_buckets_pvalue(std::span<const std::int32_t> x_ids, std::span<const std::int32_t> y_ids,
                             std::size_t buckets, std::span<const std::int64_t> x_rows,
                             std::span<const std::int64_t> y_rows);

}  // namespace pellar::core::algorithms::trees
