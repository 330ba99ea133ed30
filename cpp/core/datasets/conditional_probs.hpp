#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

/// Quantile-bin numbers 1..`number_of_bins` of `values`: the edges are NumPy's linear
/// quantiles of `all_values` at the levels j / number_of_bins (j = 0..n-1), and a value's
/// bin is the number of edges at or below it (0 for a missing value).
std::vector<std::int64_t> quantile_bin_numbers(std::span<const double> values, std::span<const double> all_values,
                                               int number_of_bins);

/// The T x F matrix (row-major) of target-class shares within each feature class, from
/// each row's target class index and feature class index. `feature_counts[j]` is the
/// number of rows in feature class j (its share is that count over the rows); a class
/// without rows gives a column of `empty_share`.
std::vector<double> conditional_matrix(std::span<const std::int64_t> target_index,
                                       std::span<const std::int64_t> feature_index,
                                       std::span<const std::int64_t> feature_counts, std::int64_t target_classes,
                                       double empty_share = 0.0);

/// Every row's class in one of two samples, and the number of its rows in each class.
struct SampleClasses {
  std::vector<std::int64_t> index;
  std::vector<std::int64_t> counts;
};

/// The classes of one column in two samples: the same classes, in the same order, on both
/// sides (a class seen in one sample only has no rows in the other).
struct PairClasses {
  std::size_t classes = 0;
  SampleClasses first;
  SampleClasses second;
};

/// Classes by quantile bin (`quantile_bin_numbers` over both samples' values): bins 1..n
/// always, and bin 0 first when a value of either sample is missing (NaN).
PairClasses binned_classes(std::span<const double> first, std::span<const double> second, int number_of_bins);

/// Classes by value of the same column in two samples, in sorted order of the values, and
/// one class of the missing cells (NaN, a missing code) last when either sample has one.
/// Numbers of every column kind are compared as numbers (a boolean true and 1 and 1.0 are
/// one class); the texts of categorical columns by code point. Nothing when the values
/// cannot be classed that way: texts not all plain texts, texts beside present numbers,
/// date-times, or integers beyond 2^53 (whose doubles would merge neighbours).
std::optional<PairClasses> value_classes(const TableColumn& first, const TableColumn& second);

}  // namespace pellar::core::datasets
