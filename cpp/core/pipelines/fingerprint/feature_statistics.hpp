#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines::fingerprint {

// Statistics of a numeric, boolean or date-time table column as pandas computes them, in
// one pass over the column: the plain form matches Series reductions (NumPy's pairwise sums,
// the two-pass variance), the grouped form matches SeriesGroupBy (compensated sums, the
// running variance). Integer columns are told apart by their source storage (an unsigned
// one keeps its unsigned values); a date-time's missing value (NaT) is missing.

// kTimestamp: int64 nanoseconds, the smallest value standing for a missing time stamp (NaT).
enum class NumberKind { kFloat, kSigned, kUnsigned, kBool, kTimestamp };

/// The kind a column's values are read as (a categorical column's as missing floats).
NumberKind number_kind(const datasets::TableColumn& column);

/// What a caller asks of a column; unasked statistics are left at their defaults.
struct StatisticsWanted {
  bool min_max = true;
  bool mean = true;
  bool median = true;
  bool sum = true;
  bool unique = true;
  bool std = true;
};

/// One column's (or one group's) statistics. Integer and boolean columns keep their
/// extremes and sums exact in `*_int`; `*_float` carry the float forms.
struct ColumnStatistics {
  std::int64_t size = 0;
  std::int64_t present = 0;
  double min_float = 0.0;
  double max_float = 0.0;
  std::int64_t min_int = 0;
  std::int64_t max_int = 0;
  std::uint64_t min_uint = 0;
  std::uint64_t max_uint = 0;
  double sum_float = 0.0;
  std::int64_t sum_int = 0;  // wraps like NumPy's int64 sum
  double mean = 0.0;
  double median = 0.0;
  double std = 0.0;
  std::int64_t unique = 0;
};

/// The statistics of a whole column, as `Series.size/count/min/max/mean/median/sum/nunique/std` give them.
ColumnStatistics column_statistics(const datasets::TableColumn& column, const StatisticsWanted& wanted);

/// The statistics of each group: `codes[i]` is the group of row i (negative: no group), and
/// there are `groups` groups.
std::vector<ColumnStatistics> grouped_statistics(const datasets::TableColumn& column,
                                                 std::span<const std::int64_t> codes, std::int64_t groups,
                                                 const StatisticsWanted& wanted);

/// The number of distinct values of a column, missing values counted as one value.
std::int64_t distinct_with_missing(const datasets::TableColumn& column);

}  // namespace pellar::core::pipelines::fingerprint
