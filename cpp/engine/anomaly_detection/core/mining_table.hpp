#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::engine::anomaly_detection::core {

// The table that association rules are mined from: one column per mined column of the
// user's frame, numbers as doubles (integers and booleans exactly, as long as they fit 53
// bits) and categories as codes into the column's sorted distinct values. It is read-only
// once built, so any number of threads may evaluate rules on it at once.

/// How a column takes part in a rule: an interval of numbers or a set of categories.
enum class FeatureKind { kFloat, kInt, kCat };

struct MiningColumn {
  std::string name;
  FeatureKind kind = FeatureKind::kFloat;
  std::vector<double> values;       // kFloat, kInt: one per row, NaN when missing
  std::vector<std::int32_t> codes;  // kCat: one per row, -1 when missing
  std::int32_t category_count = 0;  // kCat: number of distinct values
  double min_val = 0.0;             // kFloat, kInt: the smallest and largest value
  double max_val = 0.0;
};

/// The mined columns, all of `rows` rows.
struct MiningTable {
  std::int64_t rows = 0;
  std::vector<MiningColumn> columns;
};

/// Sets `min_val` and `max_val` of a numeric column from its values (0 and 0 when every
/// value is missing).
void set_bounds(MiningColumn& column);

/// Makes `column` a categorical column over factorised values: `codes` (one per row, -1
/// when missing) number the distinct values in order of first appearance, and `order`
/// lists those values' numbers in sorted order, so the column's codes number the values
/// in sorted order. A code outside the distinct values raises `InvalidArgument`.
void set_sorted_codes(MiningColumn& column, std::span<const std::int64_t> codes, std::span<const std::int64_t> order);

/// Whether the column's distinct values (a missing value counting as one) number fewer than
/// `share` of `rows` rows; counting stops once they cannot. False without rows.
bool few_distinct_values(const pellar::core::datasets::TableColumn& column, std::int64_t rows, double share);

}  // namespace pellar::engine::anomaly_detection::core
