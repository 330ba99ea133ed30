#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/snapshots/threshold_engine.hpp"
#include "core/snapshots/threshold_run.hpp"

namespace pellar::core::snapshots {

// The one scan engine of the threshold scans: a typed plan (the measures with their
// intervals and tested sides resolved once, the rule, the issue limit) and the measured
// values in, the aggregates and issues out, decided by `run_ruled_test`. The drift scans and
// the drift test steps resolve their intervals here and only convert at their edges.

/// How tested sides left unset (None) are chosen.
enum class UnsetSides {
  /// Each side left unset follows the measure's own tested side (a measure the default table
  /// does not know is tested on its upper side): the drift scans.
  kEachOwnSide,
  /// Both left unset: the default table's side when the interval came from the table, else
  /// both sides; one given: the other is tested. The drift test steps.
  kOwnSideWhenBothUnset,
};

/// Where one measure's interval and tested sides may come from, in order of precedence.
struct ThresholdSources {
  std::optional<Interval> given;          ///< the caller's entry for the measure
  std::optional<Interval> fallback;       ///< an interval given for every measure (a step's own)
  std::optional<DefaultThreshold> table;  ///< the default table's entry for the measure
  Interval last_resort{0.5, 1.0};
  std::optional<bool> ignore_lower;
  std::optional<bool> ignore_upper;
  UnsetSides unset = UnsetSides::kEachOwnSide;
  /// The measure's value is a p-value (tested at the family-wise level when the interval and
  /// both sides are left to the default table).
  bool p_value = false;
};

/// A measure's interval and ignored sides as a run tests them.
struct ResolvedThreshold {
  Interval interval;
  IgnoreFlags ignore;
  /// The interval came from the default table.
  bool from_table = false;
  /// Tested at its level divided by the number of values tested with it.
  bool family_wise = false;
};

/// The one interval resolver of the threshold scans.
ResolvedThreshold resolve_threshold(const ThresholdSources& sources);

struct ScanMeasure {
  std::string name;
  ResolvedThreshold threshold;
};

/// What a scan run tests: the measures (by index in the values), the rule, the issue limit.
struct ScanPlan {
  std::vector<ScanMeasure> measures;
  ThresholdRule rule = kDriftScanRule;
  std::optional<long> issue_limit;
};

/// What a scan run found. `intervals` are the measures' intervals as tested (family-wise
/// corrected); `kept_issues` is how many of `run.issues` the limit keeps.
struct ScanRecords {
  RuledRun run;
  std::vector<Interval> intervals;
  std::size_t kept_issues = 0;
};

/// Runs the plan over `values` in order: the family-wise intervals are fixed by the number
/// of values of each measure, then every value is judged by the threshold engine.
ScanRecords run_scan(const ScanPlan& plan, const std::vector<RuledValue>& values);

}  // namespace pellar::core::snapshots
