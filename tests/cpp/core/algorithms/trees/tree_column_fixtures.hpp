#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees::fixtures {

// Small columns of a segment tree's frame for the trees' tests.

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// A numeric column of `values` (NaN missing).
inline TreeColumn values_column(std::vector<double> values) {
  TreeColumn column;
  column.values = std::move(values);
  column.numeric = true;
  column.reset_order();
  return column;
}

/// An encoded column of `codes` (-1 missing) over `categories` values.
inline TreeColumn coded_column(std::vector<std::int32_t> codes, std::int32_t categories) {
  TreeColumn column;
  column.codes = std::move(codes);
  column.encoded = true;
  column.categories = categories;
  column.reset_order();
  return column;
}

}  // namespace pellar::core::algorithms::trees::fixtures
