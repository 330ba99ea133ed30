#pragma once

#include <cstdint>
#include <optional>

#include "core/datasets/table.hpp"
#include "engine/entities/scanner/column_counts.hpp"

namespace pellar::engine::entities::scanner {

// What the metadata record of a data state says of one numeric column: its missing and
// distinct values, and the smallest, largest, mean and sample standard deviation of its
// present values, taken with the additions pandas makes over a Series, so that the record
// shows the numbers the user's own frame shows.
struct NumericColumnRecord {
  ColumnCounts counts;
  /// NaN where the column has no present value (and the deviation below two of them).
  double minimum = 0.0;
  double maximum = 0.0;
  double mean = 0.0;
  double std = 0.0;
};

/// The record of a float64 column, or of a signed integer column whose sums a double holds
/// exactly; nothing for any other column (pandas sums those in an order of its own).
std::optional<NumericColumnRecord> numeric_column_record(const core::datasets::TableColumn& column);

}  // namespace pellar::engine::entities::scanner
