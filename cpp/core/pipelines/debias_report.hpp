#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellar::core::pipelines {

// What a debias run reports beside its findings: the thresholds its profiling and protected
// statistics used, each with what it means, and how far its KPIs moved from the baseline's.

struct ThresholdDefinition {
  std::string_view name;
  std::string_view definition;
};

/// The thresholds the report explains, in the order it lists them.
std::span<const ThresholdDefinition> threshold_definitions();

/// A recorded value as far as telling equal ones apart goes: a number (truth values and
/// integers by their value), a text, or any other value, equal only to itself (its identity).
struct OpaqueValue {
  std::uintptr_t identity;
  bool operator==(const OpaqueValue&) const = default;
};
using ThresholdValue = std::variant<double, std::string, OpaqueValue>;

/// One threshold a step recorded while it ran.
struct ThresholdRecord {
  std::string step;
  std::string name;
  ThresholdValue value;
};

/// A row of the report: the record it shows and the definition of its threshold.
struct ThresholdRow {
  std::size_t record;
  std::string_view definition;
};

/// The rows of the report: the records of the profiler and protected statistics steps whose
/// threshold it explains, one per distinct (name, value), in the order first recorded.
std::vector<ThresholdRow> threshold_rows(std::span<const ThresholdRecord> records);

/// How far `value` fell below `baseline`, in percent of the baseline; nothing for a baseline
/// of 0 (the report shows 0).
std::optional<double> percentage_decrease(double baseline, double value);

}  // namespace pellar::core::pipelines
