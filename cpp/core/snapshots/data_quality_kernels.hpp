#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/row_checksum.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::snapshots {

// Column kernels of the data-quality scans over numeric column views (floats, integers,
// booleans): the empty and zero cells of each column, and the number of values lying
// further than a z-score limit from the column's mean. Columns run in parallel.

/// The empty (NaN) and zero cells of one column; a NaN is empty and never zero, False is zero.
struct CellTally {
  std::int64_t empty = 0;
  std::int64_t zero = 0;
};

CellTally tally_cells(const datasets::ColumnView& column, std::int64_t rows);

/// `tally_cells` of every column, the columns shared out among threads.
std::vector<CellTally> tally_columns(std::span<const datasets::ColumnView> columns, std::int64_t rows);

/// The values x of the column with |(x - mean) / std| > `threshold`, where mean and std are
/// the mean and the population standard deviation of the present values; 0 when the standard
/// deviation is 0 or not a number.
/// The values may be in any order with `order` giving the row order (row i is value
/// `order[i]`): the mean and the deviation are summed in row order.
std::int64_t count_zscore_outliers(const datasets::ColumnView& column, std::int64_t rows, double threshold,
                                   std::span<const std::int64_t> order = {});

/// `count_zscore_outliers` of every column (of `rows[i]` rows, in the row order `orders[i]`
/// when `orders` is given), the columns shared out among threads.
std::vector<std::int64_t> zscore_outlier_counts(std::span<const datasets::ColumnView> columns,
                                                std::span<const std::int64_t> rows, double threshold,
                                                std::span<const std::span<const std::int64_t>> orders = {});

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

/// The categories of one text feature in two datasets, each read in place from its table
/// column of plain texts (equal texts are one category; every missing value is one category,
/// held as the first missing value in row order), `*_rows` giving each side's source rows in
/// row order, each once.
struct TextCategoryComparison {
  std::int64_t base_count = 0;        // distinct categories of the base rows, missing counted once
  std::int64_t comparison_count = 0;  // likewise of the comparison rows
  std::vector<std::int32_t> missing;  // base entries the comparison lacks, in order of first appearance
  std::vector<std::int32_t> unknown;  // comparison entries the base lacks, likewise
  std::int64_t missing_row = -1;      // source row of the base's first missing value, when the comparison has none
  std::int64_t unknown_row = -1;      // likewise of the comparison's, when the base has none
};

TextCategoryComparison compare_text_categories(const datasets::TableColumn& base,
                                               std::span<const std::int64_t> base_rows,
                                               const datasets::TableColumn& comparison,
                                               std::span<const std::int64_t> comparison_rows);

}  // namespace pellar::core::snapshots
