#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::db {

// The numeric pass behind a summary histogram: one sweep over a column for its extremes,
// its distinct values (counted up to a cap) and whether they are whole, then one sweep
// that counts the values per right-closed bin. Missing values (NaN) are left out.

struct ColumnSummary {
  std::size_t present = 0;
  double minimum = 0.0;
  double maximum = 0.0;
  std::size_t distinct = 0;  // exact up to `cap`, then cap + 1
  bool whole = true;         // every distinct value counted is a whole number
};

ColumnSummary summarise_column(std::span<const double> values, std::size_t cap);

/// Counts per bin (edges[i], edges[i + 1]]; a value at or below edges[0] falls in the first.
std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges);

}  // namespace pellar::core::db
