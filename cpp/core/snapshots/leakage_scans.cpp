#include "core/snapshots/leakage_scans.hpp"

#include <cstddef>

namespace pellar::core::snapshots {

PairRows complete_pairs(const datasets::TableColumn& first, const datasets::TableColumn& second) {
  PairRows pairs;
  const std::int64_t rows = first.rows();
  if (second.rows() != rows) return pairs;
  std::int64_t row = 0;
  while (row < rows && first.valid(row) && second.valid(row)) ++row;
  if (row == rows) return pairs;
  // Only a pair with a gap is measured on a selection: the rows before the first gap are
  // all complete.
  pairs.all = false;
  pairs.rows.reserve(static_cast<std::size_t>(rows - 1));
  for (std::int64_t kept = 0; kept < row; ++kept) pairs.rows.push_back(kept);
  for (++row; row < rows; ++row) {
    if (first.valid(row) && second.valid(row)) pairs.rows.push_back(row);
  }
  return pairs;
}

}  // namespace pellar::core::snapshots
