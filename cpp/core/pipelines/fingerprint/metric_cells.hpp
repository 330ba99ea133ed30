#pragma once

#include <cstdint>
#include <string_view>

#include "core/pipelines/fingerprint/feature_statistics.hpp"

namespace pellar::core::pipelines::fingerprint {

// A fingerprint metric's value taken from a column's statistics, in the form pandas gives it:
// counts as integers; extremes and sums of integers exact (unsigned ones unsigned), of truth
// values as truth values; averages and deviations as floats. A column of time stamps gives
// its time stamps as their nanoseconds (truncated toward zero, as NumPy casts), its deviation
// as a duration, and the missing time (NaT) where it has no present value.

struct MetricCell {
  enum class Kind { kInteger, kUnsigned, kFloat, kBool, kMissingTime, kDuration };

  Kind kind = Kind::kFloat;
  std::int64_t integer = 0;          // kInteger; kBool (0 or 1); kDuration (nanoseconds)
  std::uint64_t unsigned_value = 0;  // kUnsigned
  double number = 0.0;               // kFloat

  bool operator==(const MetricCell&) const = default;
};

/// The value of `metric` for a column of `kind`. Throws TypeMismatch for a metric time stamps
/// have no value of, InvalidArgument for a name that is no metric.
MetricCell metric_cell(const ColumnStatistics& stats, NumberKind kind, std::string_view metric);

}  // namespace pellar::core::pipelines::fingerprint
