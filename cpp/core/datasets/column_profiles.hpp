#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The numbers behind a dataset's profile, read from its table once: the rows of each value
// of a grouping column, then each column's counts and extremes under its kind, over all
// rows or over each group's rows.

/// The rows that hold one value of a grouping column, in row order, and the row where the
/// value first appears. A missing value equals nothing, so its group holds no rows.
struct ValueGroup {
  std::int64_t first_row = 0;
  bool missing = false;
  std::vector<std::int64_t> rows;
};

/// The groups of `column`'s values in order of first appearance, as pandas' `unique` lists
/// them: numbers (0.0 and -0.0 one value, NaN one missing value), truth values, and the values
/// of a coded column that compare by their texts or by their numbers (1, 1.0 and True one
/// value), whose missing cells are one missing value per marker (None, NaN and pandas' NA are
/// three values to pandas, each written with its own text). Nothing for any other column (a
/// missing cell of another marker among them too), whose values only Python tells apart.
std::optional<std::vector<ValueGroup>> value_groups(const TableColumn& column);

/// The summary of one column under its kind, over `rows` (all rows when `all_rows`): numbers
/// and truth values of any kind but dates, texts of a column of plain texts unless the kind
/// is continuous (whose extremes are numbers). Nothing for any other column.
std::optional<NumberSummary> kind_summary(const TableColumn& column, FeatureType kind,
                                          std::span<const std::int64_t> rows, bool all_rows);

/// `kind_summary` of every column of `table` (kinds[c] the kind of column c), over all rows
/// when `groups` is empty, else over each group (entry g * columns + c), on all cores.
std::vector<std::optional<NumberSummary>> profile_summaries(const Table& table, std::span<const FeatureType> kinds,
                                                            std::span<const ValueGroup> groups);

/// What a profile reads of a date-time column: its missing cells, its distinct present
/// instants, and the earliest and latest of them in nanoseconds since 1970 (none without a
/// present value).
struct DateSummary {
  std::int64_t missing = 0;
  std::int64_t distinct = 0;
  std::optional<std::int64_t> earliest;
  std::optional<std::int64_t> latest;
};

/// The summary of a date-time column over `rows` (all rows when `all_rows`); nothing for a
/// column of any other type, whose dates the caller reads.
std::optional<DateSummary> date_summary(const TableColumn& column, std::span<const std::int64_t> rows, bool all_rows);

/// `date_summary` of every date-time column of `table` whose kind (kinds[c]) is a date, laid
/// out as `profile_summaries` lays its entries out; nothing for every other column.
std::vector<std::optional<DateSummary>> date_summaries(const Table& table, std::span<const FeatureType> kinds,
                                                       std::span<const ValueGroup> groups);

}  // namespace pellar::core::datasets
