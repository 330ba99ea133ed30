#pragma once

#include <cstdint>

namespace pellar::engine::entities::scanner {

// What the metadata record and the categorical test of a data state count of one column,
// as pandas counts it: missing cells, distinct present values, present cells.
struct ColumnCounts {
  std::int64_t missing = 0;
  /// Distinct present values (0.0 and -0.0 are one value).
  std::int64_t distinct = 0;
  std::int64_t present = 0;
};

/// Whether a column has few enough distinct values (under 5% of its present values) to be a
/// categorical feature, given that its values read as categories.
inline bool few_distinct_values(const ColumnCounts& counts) {
  return counts.present > 0 && static_cast<double>(counts.distinct) / static_cast<double>(counts.present) < 0.05;
}

}  // namespace pellar::engine::entities::scanner
