#pragma once

#include <cstdint>
#include <optional>

#include "core/datasets/table.hpp"

namespace pellar::engine::entities::scanner {

// What the metadata record of a data state says of one numeric column: its missing and
// distinct values, and the smallest, largest, mean and sample standard deviation of its
// present values, taken with the additions pandas makes over a Series, so that the record
// shows the numbers the user's own frame shows.
struct NumericColumnRecord {
  std::int64_t missing = 0;
  /// Distinct present values (0.0 and -0.0 are one value).
  std::int64_t distinct = 0;
  std::int64_t present = 0;
  /// NaN where the column has no present value (and the deviation below two of them).
  double minimum = 0.0;
  double maximum = 0.0;
  double mean = 0.0;
  double std = 0.0;
};

/// The record of a float64 column, or of a signed integer column whose sums a double holds
/// exactly; nothing for any other column (pandas sums those in an order of its own).
std::optional<NumericColumnRecord> numeric_column_record(const core::datasets::TableColumn& column);

/// Whether a column whose `present` values hold `distinct` distinct ones has few enough of
/// them (under 5%) to be a categorical feature, given its values read as categories.
bool few_distinct_values(std::int64_t present, std::int64_t distinct);

/// Whether a float64 or integer column is a categorical feature. Its categories always read
/// as categories: a sample of its values converts to numbers wherever it is present, and
/// reads as date-times (nanoseconds) nowhere more often, so the reading of a sample that
/// other columns need cannot change the answer.
bool numeric_column_is_categorical(const NumericColumnRecord& record);

}  // namespace pellar::engine::entities::scanner
