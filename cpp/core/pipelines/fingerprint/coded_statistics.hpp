#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"
#include "core/pipelines/fingerprint/feature_statistics.hpp"

namespace pellar::core::pipelines::fingerprint {

// The counts of a column of texts as pandas gives them (`size`, `count`, `nunique`), over the
// codes of a categorical table column: its rows, its present values and its distinct present
// values. The other statistics stay at their defaults: a categorical feature has none.

/// The counts of a whole column.
ColumnStatistics coded_statistics(const datasets::TableColumn& column);

/// The counts of each group: `codes[i]` is the group of row i (negative: no group), and there
/// are `groups` groups.
std::vector<ColumnStatistics> grouped_coded_statistics(const datasets::TableColumn& column,
                                                       std::span<const std::int64_t> codes, std::int64_t groups);

/// The number of distinct values of a coded column with its missing values, as
/// `nunique(dropna=False)` counts them: each dictionary entry used is one value (the missing
/// markers of one text, as all NaN, are one value; None and NaN are two).
std::int64_t distinct_entries(const datasets::TableColumn& column);

/// The distinct values of any table column with its missing values (`distinct_with_missing`
/// for the others).
std::int64_t distinct_values_of(const datasets::TableColumn& column);

/// The statistics of any table column: the counts of a categorical one, every statistic of
/// the others (`column_statistics`, `grouped_statistics`).
ColumnStatistics statistics_of(const datasets::TableColumn& column);
std::vector<ColumnStatistics> grouped_statistics_of(const datasets::TableColumn& column,
                                                    std::span<const std::int64_t> codes, std::int64_t groups);

}  // namespace pellar::core::pipelines::fingerprint
