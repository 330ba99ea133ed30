#include "core/datasets/duplicate_candidates.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::core::datasets {
namespace {

// One cell as eight bytes: floats with NaN and -0.0 made canonical, integers (and booleans,
// date-times, codes) as their 64 bits; a missing categorical value is one value.
std::uint64_t cell_bits(const TableColumn& column, std::int64_t row) {
  // A flagged cell of a nullable column is one missing value, whatever its storage holds.
  if (column.flagged(row)) return 0x9e3779b97f4a7c15ULL;
  switch (column.type()) {
    case ColumnType::kFloat64: {
      double value = column.float64(row);
      if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
      if (value == 0.0) value = 0.0;
      return std::bit_cast<std::uint64_t>(value);
    }
    case ColumnType::kInt64:
    case ColumnType::kDateTime:
      return static_cast<std::uint64_t>(column.int64(row));
    case ColumnType::kBool:
      return column.boolean(row) ? 1 : 0;
    case ColumnType::kCategorical:
      return column.valid(row) ? static_cast<std::uint64_t>(column.code(row)) : ~0ULL;
  }
  return 0;
}

}  // namespace

std::vector<std::int64_t> duplicate_candidates(std::span<const TableColumn* const> columns, std::int64_t rows) {
  if (rows < 2) return {};
  std::vector<std::pair<std::uint64_t, std::int64_t>> hashed(static_cast<std::size_t>(rows));
  common::parallel_blocks(static_cast<std::size_t>(rows), 1 << 14, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> cells(columns.size());
    for (std::size_t row = begin; row < end; ++row) {
      for (std::size_t c = 0; c < columns.size(); ++c)
        cells[c] = cell_bits(*columns[c], static_cast<std::int64_t>(row));
      hashed[row] = {XXH3_64bits(cells.data(), cells.size() * sizeof(std::uint64_t)), static_cast<std::int64_t>(row)};
    }
  });
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::int64_t> candidates;
  for (std::size_t i = 0; i < hashed.size();) {
    std::size_t j = i + 1;
    while (j < hashed.size() && hashed[j].first == hashed[i].first) ++j;
    if (j - i > 1) {
      for (std::size_t k = i; k < j; ++k) candidates.push_back(hashed[k].second);
    }
    i = j;
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

std::vector<std::int64_t> stacked_duplicate_candidates(std::span<const TableColumn* const> columns,
                                                       std::span<const std::int64_t> order) {
  const auto rows = static_cast<std::int64_t>(order.size());
  std::vector<std::int64_t> stacked_at(order.size());
  for (std::int64_t i = 0; i < rows; ++i) stacked_at[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;
  std::vector<std::int64_t> found = duplicate_candidates(columns, rows);
  for (std::int64_t& row : found) row = stacked_at[static_cast<std::size_t>(row)];
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace pellar::core::datasets
