#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::snapshots {

// Column kernels of the data-quality scans over numeric table columns (floats, integers,
// booleans): the empty and zero cells of each column, and the number of values lying
// further than a z-score limit from the column's mean. Columns run in parallel.

/// The empty (missing) and zero cells of one column; a missing value is never zero, False
/// is zero. Date-time and categorical columns have no zero.
struct CellTally {
  std::int64_t empty = 0;
  std::int64_t zero = 0;
};

CellTally tally_cells(const datasets::TableColumn& column);

/// `tally_cells` of every column, the columns shared out among threads.
std::vector<CellTally> tally_columns(std::span<const datasets::TableColumn> columns);

/// The values x of the column with |(x - mean) / std| > `threshold`, where mean and std are
/// the mean and the population standard deviation of the present values; 0 when the standard
/// deviation is 0 or not a number.
std::int64_t count_zscore_outliers(const datasets::TableColumn& column, double threshold);

/// `count_zscore_outliers` of every column (each of its own length), the columns shared out
/// among threads.
std::vector<std::int64_t> zscore_outlier_counts(std::span<const datasets::TableColumn> columns, double threshold);

/// The categories of one feature in two datasets, compared by their codes: the rows of both
/// datasets share one code per distinct value (a negative code marks a missing value, all
/// missing values being one category). Positions are rows of their own dataset.
struct CategoryComparison {
  std::int64_t base_count = 0;        // distinct categories of the base rows, missing counted once
  std::int64_t comparison_count = 0;  // likewise of the comparison rows
  std::vector<std::int64_t> missing;  // first base row of each category the comparison lacks
  std::vector<std::int64_t> unknown;  // first comparison row of each category the base lacks
};

/// One pass over the codes of the base rows then the comparison rows (`base_rows` of them
/// first), `categories` distinct codes in all.
CategoryComparison compare_category_codes(std::span<const std::int64_t> codes, std::int64_t base_rows,
                                          std::int64_t categories);

}  // namespace pellar::core::snapshots
