#include "core/snapshots/drift_road_reads.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::snapshots {

const datasets::TableColumn* only_column(const datasets::Table& table, std::string_view name) {
  const datasets::TableColumn* found = nullptr;
  for (const datasets::TableColumn& column : table.columns()) {
    if (column.name() != name) continue;
    if (found != nullptr) return nullptr;
    found = &column;
  }
  return found;
}
namespace {

using datasets::ColumnType;
using datasets::StorageKind;
using datasets::TableColumn;

// A categorical column measured by its categories alone: one whose present values are all texts
// (plain texts of an object column, or the categories of pandas' categorical type when they are
// texts), or pandas' categorical type over numbers, which is not numeric to the measures; each
// missing cell apart from every category. Its categories count by their texts or numbers, as the
// default histogram counts the same cells.
bool coded_categories(const TableColumn& column) {
  const datasets::CodedValues coded = column.coded_values();
  return column.type() == ColumnType::kCategorical &&
         (coded == datasets::CodedValues::kTexts || coded == datasets::CodedValues::kNumbers);
}

bool datetimes(const TableColumn& column) { return column.type() == ColumnType::kDateTime; }

// A column of numbers or truth values, NumPy's or pandas' nullable ones (the table holds
// every other kind as codes).
bool numbers(const TableColumn& column) {
  const ColumnType type = column.type();
  return type == ColumnType::kFloat64 || type == ColumnType::kInt64 || type == ColumnType::kBool;
}

// Both sides' values, read by `values_of`, as one more input of the column run (with the steps
// `shares`, `ks` and `edges`), `read` pointing at it; false when a side holds no numbers.
template <class ValuesOf>
bool add_numbers_input(const TableColumn& base, const TableColumn& comparison, const RoadRows& rows, bool shares,
                       bool ks, bool edges, RoadReads& reads, RoadRead& read, ValuesOf values_of) {
  DriftColumnInput input;
  input.base_rows = rows.base_rows;
  input.comparison_rows = rows.comparison_rows;
  input.samples = rows.samples;
  input.shares = shares;
  input.ks = ks;
  input.edges = edges;
  if (!values_of(base, reads.copies, input.base) || !values_of(comparison, reads.copies, input.comparison)) {
    return false;
  }
  read.has_column = true;
  read.column = reads.inputs.size();
  reads.inputs.push_back(input);
  return true;
}

std::size_t total_rows(const std::vector<std::int64_t>& counts) {
  std::int64_t rows = 0;
  for (std::int64_t count : counts) rows += count;
  return static_cast<std::size_t>(rows);
}

}  // namespace

bool numeric_values(const TableColumn& column, std::deque<std::vector<double>>& copies,
                    std::span<const double>& values) {
  const StorageKind kind = column.source_kind();
  // A date-time column is compared as its nanoseconds since 1970 (NaT missing).
  if (!datetimes(column) && kind != StorageKind::kSigned && kind != StorageKind::kUnsigned &&
      kind != StorageKind::kFloat && kind != StorageKind::kBool) {
    return false;
  }
  if (kind == StorageKind::kFloat && column.source_itemsize() != 8 && column.source_itemsize() != 4) return false;
  if (const double* in_place = column.contiguous_float64(); in_place != nullptr && !column.owns_values()) {
    values = std::span<const double>(in_place, static_cast<std::size_t>(column.rows()));
    return true;
  }
  copies.push_back(datasets::column_numbers(column));
  values = copies.back();
  return true;
}

bool coded_or_numeric_values(const TableColumn& column, std::deque<std::vector<double>>& copies,
                             std::span<const double>& values) {
  if (column.type() != ColumnType::kCategorical) return numeric_values(column, copies, values);
  if (column.coded_values() != datasets::CodedValues::kNumbers) return false;
  const std::vector<double>& dictionary = column.dictionary_numbers();
  std::vector<double>& out = copies.emplace_back(static_cast<std::size_t>(column.rows()));
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t code = column.code(row);
    out[static_cast<std::size_t>(row)] = code < 0 ? NAN : dictionary[static_cast<std::size_t>(code)];
  }
  values = out;
  return true;
}

std::vector<double> category_shares(const std::vector<std::int64_t>& counts) {
  const std::int64_t rows = static_cast<std::int64_t>(total_rows(counts));
  std::vector<double> shares;
  if (rows == 0) return shares;
  shares.reserve(counts.size());
  for (std::int64_t count : counts) shares.push_back(static_cast<double>(count) / static_cast<double>(rows));
  return shares;
}

std::optional<double> share_measure(measures::ShareKernel kernel, const DriftColumnResult& column) {
  if (column.shares_error) std::rethrow_exception(column.shares_error);
  if (column.base_shares.empty() || column.comparison_shares.empty()) return std::nullopt;
  return kernel(column.base_shares, column.comparison_shares);
}

bool read_table_categories(const TableColumn& base, const TableColumn& comparison, const RoadRows& rows, bool ks,
                           RoadReads& reads, RoadRead& read) {
  const std::optional<calculation_handlers::CategoryCounts> counts =
      calculation_handlers::table_category_counts(base, rows.base_rows, comparison, rows.comparison_rows, true);
  if (!counts) return false;
  read.categories.base_shares = category_shares(counts->first);
  read.categories.comparison_shares = category_shares(counts->second);
  read.categories.base_share_rows = total_rows(counts->first);
  read.categories.comparison_share_rows = total_rows(counts->second);
  // The test alone: the categories' shares are the binning measures' values.
  if (ks) add_numbers_input(base, comparison, rows, false, true, false, reads, read, coded_or_numeric_values);
  return true;
}

bool read_table_numbers(const TableColumn& base, const TableColumn& comparison, const RoadRows& rows, bool shares,
                        bool ks, RoadReads& reads, RoadRead& read) {
  return add_numbers_input(base, comparison, rows, shares, ks, true, reads, read, numeric_values);
}

bool read_road_categories(const TableColumn& base, const TableColumn& comparison, const RoadRows& rows, bool shares,
                          bool ks, RoadReads& reads, RoadRead& read) {
  read.categories_only = coded_categories(base) && coded_categories(comparison);
  read.category_numbers = numbers(base) && numbers(comparison);
  // Without a measure that bins, the numbers' test reads the datasets' own values.
  if (!read.categories_only && !(read.category_numbers && shares)) return false;
  const bool ks_input = read.category_numbers && ks;
  if (!read_table_categories(base, comparison, rows, ks_input, reads, read)) return false;
  return !ks_input || read.has_column;
}

bool counted_by_matched_values(const TableColumn& base, const TableColumn& comparison) {
  if (datetimes(base) && datetimes(comparison)) return false;
  auto other_codes = [](const TableColumn& column) {
    return column.type() == ColumnType::kCategorical && column.coded_values() == datasets::CodedValues::kOther;
  };
  if (other_codes(base) || other_codes(comparison)) return true;
  if (datetimes(base) || datetimes(comparison)) return true;
  return (base.type() == ColumnType::kCategorical) != (comparison.type() == ColumnType::kCategorical);
}

bool read_road_features(std::span<const RoadColumns> features, const RoadRows& rows, bool shares, bool ks,
                        RoadReads& reads) {
  for (const RoadColumns& columns : features) {
    if (columns.base == nullptr || columns.comparison == nullptr) return false;
    const TableColumn& base = *columns.base;
    const TableColumn& comparison = *columns.comparison;
    RoadRead read;
    read.datetimes = datetimes(base) && datetimes(comparison);
    if (!read.datetimes && (datetimes(base) || datetimes(comparison))) return false;
    if (!read.datetimes && columns.categorical) {
      if (!read_road_categories(base, comparison, rows, shares, ks, reads, read)) return false;
    } else if (!read_table_numbers(base, comparison, rows, shares, ks, reads, read)) {
      return false;
    }
    reads.features.push_back(std::move(read));
  }
  return true;
}

}  // namespace pellar::core::snapshots
