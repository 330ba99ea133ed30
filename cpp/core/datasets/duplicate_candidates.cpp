#include "core/datasets/duplicate_candidates.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstddef>
#include <utility>
#include <vector>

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

// The bits of `count` cells of one column from row `first`, written `width` apart: the
// column's type is looked at once for the run, its values read in place where it has no flags.
void column_bits(const TableColumn& column, std::size_t first, std::size_t count, std::uint64_t* out,
                 std::size_t width) {
  const auto row = [first](std::size_t k) { return static_cast<std::int64_t>(first + k); };
  if (column.nullable() || column.type() == ColumnType::kCategorical || column.type() == ColumnType::kBool) {
    for (std::size_t k = 0; k < count; ++k) out[k * width] = cell_bits(column, row(k));
    return;
  }
  const std::int64_t stride = column.stride();
  if (column.type() == ColumnType::kFloat64) {
    const double* values = static_cast<const double*>(column.data()) + row(0) * stride;
    for (std::size_t k = 0; k < count; ++k) {
      double value = values[static_cast<std::int64_t>(k) * stride];
      if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
      if (value == 0.0) value = 0.0;
      out[k * width] = std::bit_cast<std::uint64_t>(value);
    }
    return;
  }
  // Integers and date-times: their 64 bits.
  const std::int64_t* values = static_cast<const std::int64_t*>(column.data()) + row(0) * stride;
  for (std::size_t k = 0; k < count; ++k) {
    out[k * width] = static_cast<std::uint64_t>(values[static_cast<std::int64_t>(k) * stride]);
  }
}

}  // namespace

std::vector<std::int64_t> duplicate_candidates(std::span<const TableColumn* const> columns, std::int64_t rows) {
  if (rows < 2) return {};
  std::vector<std::pair<std::uint64_t, std::int64_t>> hashed(static_cast<std::size_t>(rows));
  common::parallel_blocks(static_cast<std::size_t>(rows), 1 << 14, [&](std::size_t begin, std::size_t end) {
    // The cells of a few rows are read a column at a time (each column in a run rather than
    // one cell per row among all the columns), then each row's cells are hashed.
    constexpr std::size_t kRowsAtOnce = 256;
    const std::size_t width = columns.size();
    std::vector<std::uint64_t> cells(kRowsAtOnce * width);
    for (std::size_t first = begin; first < end; first += kRowsAtOnce) {
      const std::size_t count = std::min(kRowsAtOnce, end - first);
      for (std::size_t c = 0; c < width; ++c) column_bits(*columns[c], first, count, cells.data() + c, width);
      for (std::size_t k = 0; k < count; ++k) {
        hashed[first + k] = {XXH3_64bits(cells.data() + k * width, width * sizeof(std::uint64_t)),
                             static_cast<std::int64_t>(first + k)};
      }
    }
  });
  // Rows of equal hashes share their leading bits: the rows are dealt into buckets by those
  // bits, and each bucket (a few hundred rows, held in cache) is sorted on its own, the
  // buckets on all cores.
  constexpr int kBucketBits = 12;
  constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  const auto bucket_of = [](std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kBucketBits)); };
  std::vector<std::size_t> starts(kBuckets + 1, 0);
  for (const auto& entry : hashed) ++starts[bucket_of(entry.first) + 1];
  for (std::size_t b = 0; b < kBuckets; ++b) starts[b + 1] += starts[b];
  std::vector<std::pair<std::uint64_t, std::int64_t>> dealt(hashed.size());
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const auto& entry : hashed) dealt[next[bucket_of(entry.first)]++] = entry;
  }
  hashed = {};
  std::vector<std::vector<std::int64_t>> found(kBuckets);
  common::parallel_blocks(kBuckets, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const auto first = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b]);
      const auto last = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
      std::sort(first, last);
      for (auto i = first; i != last;) {
        auto j = i + 1;
        while (j != last && j->first == i->first) ++j;
        if (j - i > 1) {
          for (auto k = i; k != j; ++k) found[b].push_back(k->second);
        }
        i = j;
      }
    }
  });
  std::vector<std::int64_t> candidates;
  for (const auto& rows_found : found) candidates.insert(candidates.end(), rows_found.begin(), rows_found.end());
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
