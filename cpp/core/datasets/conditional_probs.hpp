#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::datasets {

/// Quantile-bin numbers 1..`number_of_bins` of `values`: the edges are NumPy's linear
/// quantiles of `all_values` at the levels j / number_of_bins (j = 0..n-1), and a value's
/// bin is the number of edges at or below it (0 for a missing value).
std::vector<std::int64_t> quantile_bin_numbers(std::span<const double> values, std::span<const double> all_values,
                                               int number_of_bins);

/// The T x F matrix (row-major) of target-class shares within each feature class, from
/// each row's target class index and feature class index. `feature_counts[j]` is the
/// number of rows in feature class j (its share is that count over the rows); a class
/// without rows gives a column of zeros.
std::vector<double> conditional_matrix(std::span<const std::int64_t> target_index,
                                       std::span<const std::int64_t> feature_index,
                                       std::span<const std::int64_t> feature_counts, std::int64_t target_classes);

}  // namespace pellar::core::datasets
