#include "core/pipelines/value_levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/datasets/condition_kernels.hpp"
#include "core/pipelines/leakage_scores.hpp"

namespace pellar::core::pipelines {

using datasets::ColumnType;
using datasets::TableColumn;

namespace {

// Each row's position among the column's distinct integers in ascending order.
std::vector<double> integer_ranks(const TableColumn& column) {
  const auto rows = static_cast<std::size_t>(column.rows());
  std::vector<std::int64_t> order(rows);
  for (std::size_t row = 0; row < rows; ++row) order[row] = static_cast<std::int64_t>(row);
  // An unsigned 64-bit source keeps its bits in the int64 buffer.
  const bool unsigned_source =
      column.source_kind() == datasets::StorageKind::kUnsigned && column.source_itemsize() == 8;
  auto value = [&](std::int64_t row) {
    const std::int64_t bits = column.int64(row);
    // Signed values order as unsigned ones once their sign bit is flipped.
    return unsigned_source ? static_cast<std::uint64_t>(bits)
                           : static_cast<std::uint64_t>(bits) ^ (std::uint64_t{1} << 63);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return value(a) < value(b); });
  std::vector<double> ranks(rows, 0.0);
  double rank = -1.0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i == 0 || value(order[i]) != value(order[i - 1])) rank += 1.0;
    ranks[static_cast<std::size_t>(order[i])] = rank;
  }
  return ranks;
}

// Whether a float column holds both 0.0 and -0.0: one level, written as whichever the
// caller's sort happens to keep.
bool both_zero_signs(const TableColumn& column) {
  bool positive = false;
  bool negative = false;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const double value = column.float64(row);
    if (value != 0.0) continue;
    (std::signbit(value) ? negative : positive) = true;
  }
  return positive && negative;
}

// Whether a missing cell of a categorical column was written as a float NaN is.
bool nan_among_missing(const TableColumn& column) {
  const std::vector<std::uint8_t>& missing = column.missing_entries();
  for (std::size_t entry = 0; entry < missing.size(); ++entry) {
    if (missing[entry] != 0 && column.dictionary()[entry] == "nan") return true;
  }
  return false;
}

}  // namespace

std::optional<ValueLevels> sorted_levels(const TableColumn& column) {
  const bool floats = column.type() == ColumnType::kFloat64;
  // A float column's NaN sorts last, as one level; the missing cells of plain texts form no
  // level, unless one is a float NaN (written "nan"): only Python decides how it orders
  // against texts. Any other missing value has no native order.
  if (!floats && column.missing_count() > 0 && !(column.plain_texts() && !nan_among_missing(column))) {
    return std::nullopt;
  }
  if (floats && both_zero_signs(column)) return std::nullopt;
  // Integers are ranked as integers: beyond 2^53 two of them may share a double.
  const std::optional<std::vector<double>> ranks =
      column.type() == ColumnType::kInt64 && !column.nullable() ? integer_ranks(column) : sorted_codes(column);
  if (!ranks) return std::nullopt;
  std::size_t levels = 0;
  for (const double rank : *ranks) {
    if (!std::isnan(rank)) levels = std::max(levels, static_cast<std::size_t>(rank) + 1);
  }
  const auto rows = static_cast<std::size_t>(column.rows());
  ValueLevels out;
  out.first_rows.assign(levels, -1);
  out.masks.assign(levels, std::vector<std::uint8_t>(rows, 0));
  std::int64_t first_nan = -1;
  for (std::size_t row = 0; row < rows; ++row) {
    const double rank = (*ranks)[row];
    if (std::isnan(rank)) {
      if (first_nan < 0) first_nan = static_cast<std::int64_t>(row);
      continue;
    }
    const auto level = static_cast<std::size_t>(rank);
    if (out.first_rows[level] < 0) out.first_rows[level] = static_cast<std::int64_t>(row);
    out.masks[level][row] = 1;
  }
  if (floats && first_nan >= 0) {
    out.first_rows.push_back(first_nan);
    out.masks.emplace_back(rows, 0);
  }
  return out;
}

bool column_stands_for_cells(const TableColumn& column, char array_kind) {
  const ColumnType type = column.type();
  switch (array_kind) {
    case 'O':
      if (column.plain_texts()) return true;
      return column.missing_count() == 0 && datasets::is_numeric(column);
    case 'f':
      return type == ColumnType::kFloat64;
    case 'i':
    case 'u':
      return type == ColumnType::kInt64;
    case 'b':
      return type == ColumnType::kBool;
    default:
      return false;
  }
}

std::vector<std::vector<std::uint8_t>> coded_level_masks(std::span<const std::int64_t> codes,
                                                         std::span<const std::uint8_t> missing,
                                                         std::span<const std::uint8_t> empty_levels) {
  const std::size_t rows = missing.empty() ? codes.size() : missing.size();
  std::vector<std::vector<std::uint8_t>> masks(empty_levels.size(), std::vector<std::uint8_t>(rows, 0));
  std::size_t next = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    if (!missing.empty() && missing[row] != 0) continue;
    if (next == codes.size()) break;
    const std::int64_t code = codes[next++];
    if (code < 0 || static_cast<std::size_t>(code) >= masks.size()) continue;
    if (empty_levels[static_cast<std::size_t>(code)] == 0) masks[static_cast<std::size_t>(code)][row] = 1;
  }
  return masks;
}

}  // namespace pellar::core::pipelines
