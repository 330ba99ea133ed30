#include "core/datasets/duplicate_candidates.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::core::datasets {
namespace {

// One cell as eight bytes: floats widened to double, NaN and -0.0 made canonical, integers
// (and booleans, timestamps) widened to 64 bits in their own signedness.
std::uint64_t cell_bits(const ColumnView& column, std::int64_t row) {
  const std::byte* at = column.data + row * column.stride;
  if (column.kind == StorageKind::kFloat) {
    double value;
    if (column.itemsize == 4) {
      float narrow;
      std::memcpy(&narrow, at, sizeof narrow);
      value = narrow;
    } else {
      std::memcpy(&value, at, sizeof value);
    }
    if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
    if (value == 0.0) value = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  const bool is_signed = column.kind == StorageKind::kSigned || column.kind == StorageKind::kTimestamp;
  switch (column.itemsize) {
    case 1: {
      std::uint8_t v;
      std::memcpy(&v, at, 1);
      return is_signed ? static_cast<std::uint64_t>(static_cast<std::int8_t>(v)) : v;
    }
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return is_signed ? static_cast<std::uint64_t>(static_cast<std::int16_t>(v)) : v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, at, 4);
      return is_signed ? static_cast<std::uint64_t>(static_cast<std::int32_t>(v)) : v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, at, 8);
      return v;
    }
  }
}

}  // namespace

std::vector<std::int64_t> duplicate_candidates(std::span<const ColumnView> columns, std::int64_t rows) {
  if (rows < 2) return {};
  std::vector<std::pair<std::uint64_t, std::int64_t>> hashed(static_cast<std::size_t>(rows));
  common::parallel_blocks(static_cast<std::size_t>(rows), 1 << 14, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> cells(columns.size());
    for (std::size_t row = begin; row < end; ++row) {
      for (std::size_t c = 0; c < columns.size(); ++c) cells[c] = cell_bits(columns[c], static_cast<std::int64_t>(row));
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

}  // namespace pellar::core::datasets
