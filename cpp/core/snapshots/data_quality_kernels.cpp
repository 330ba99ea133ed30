#include "core/snapshots/data_quality_kernels.hpp"

#include <cmath>

#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"

namespace pellar::core::snapshots {

using datasets::ColumnType;
using datasets::TableColumn;

CellTally tally_cells(const TableColumn& column) {
  CellTally tally;
  const std::int64_t rows = column.rows();
  switch (column.type()) {
    case ColumnType::kFloat64:
      for (std::int64_t row = 0; row < rows; ++row) {
        const double value = column.float64(row);
        tally.empty += std::isnan(value);
        tally.zero += value == 0.0;
      }
      return tally;
    case ColumnType::kInt64:
      // Integers and booleans have no empty cell.
      for (std::int64_t row = 0; row < rows; ++row) tally.zero += column.int64(row) == 0;
      return tally;
    case ColumnType::kBool:
      for (std::int64_t row = 0; row < rows; ++row) tally.zero += !column.boolean(row);
      return tally;
    case ColumnType::kDateTime:
    case ColumnType::kCategorical:
      tally.empty = column.missing_count();
      return tally;
  }
  return tally;
}

std::vector<CellTally> tally_columns(std::span<const TableColumn> columns) {
  std::vector<CellTally> tallies(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) tallies[i] = tally_cells(columns[i]);
  });
  return tallies;
}

std::int64_t count_zscore_outliers(const TableColumn& column, double threshold) {
  // The present values (one copy of the column per thread).
  std::vector<double> present = datasets::present_numbers(datasets::column_numbers(column));
  const double deviation = datasets::population_std_of(present);
  if (!(deviation > 0.0)) return 0;
  const double mean = datasets::mean_of(present);
  std::int64_t count = 0;
  for (double value : present) count += std::fabs((value - mean) / deviation) > threshold;
  return count;
}

std::vector<std::int64_t> zscore_outlier_counts(std::span<const TableColumn> columns, double threshold) {
  std::vector<std::int64_t> counts(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) counts[i] = count_zscore_outliers(columns[i], threshold);
  });
  return counts;
}

CategoryComparison compare_category_codes(std::span<const std::int64_t> codes, std::int64_t base_rows,
                                          std::int64_t categories) {
  const auto count = static_cast<std::size_t>(categories);
  std::vector<std::int64_t> first_base(count, -1);
  std::vector<std::int64_t> first_comparison(count, -1);
  std::int64_t base_missing = -1;
  std::int64_t comparison_missing = -1;
  const auto rows = static_cast<std::int64_t>(codes.size());
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int64_t code = codes[static_cast<std::size_t>(row)];
    const bool base = row < base_rows;
    const std::int64_t position = base ? row : row - base_rows;
    if (code < 0) {
      std::int64_t& missing = base ? base_missing : comparison_missing;
      if (missing < 0) missing = position;
      continue;
    }
    std::int64_t& first = (base ? first_base : first_comparison)[static_cast<std::size_t>(code)];
    if (first < 0) first = position;
  }
  CategoryComparison out;
  for (std::size_t code = 0; code < count; ++code) {
    const bool in_base = first_base[code] >= 0;
    const bool in_comparison = first_comparison[code] >= 0;
    out.base_count += in_base ? 1 : 0;
    out.comparison_count += in_comparison ? 1 : 0;
    if (in_base && !in_comparison) out.missing.push_back(first_base[code]);
    if (in_comparison && !in_base) out.unknown.push_back(first_comparison[code]);
  }
  if (base_missing >= 0) ++out.base_count;
  if (comparison_missing >= 0) ++out.comparison_count;
  if (base_missing >= 0 && comparison_missing < 0) out.missing.push_back(base_missing);
  if (comparison_missing >= 0 && base_missing < 0) out.unknown.push_back(comparison_missing);
  return out;
}

}  // namespace pellar::core::snapshots
