#pragma once

#include <optional>
#include <string_view>

#include "core/snapshots/scan_engine.hpp"

namespace pellar::core::snapshots {

// The threshold decisions that a scan's replaceable operations take one value at a time
// (a metric scan's `update_issues`, the drift modules' threshold functions), made here over
// plain values so that those operations only read their arguments and write the records.

/// The drift family whose every measure takes the family's own default interval.
inline constexpr std::string_view kConceptDriftFamily = "concept_drift";

/// How one value tested by `update_issues` changes the aggregates it is handed.
struct IssueStep {
  Verdict verdict = Verdict::kInside;
  /// The lower (upper) side's aggregate counts the value tested.
  bool count_below = false;
  bool count_above = false;
  /// The value crossed a side: one issue is raised on that side's aggregate.
  bool raise = false;
  bool raise_above = false;
};

/// The step of `value` judged against the pair handed on (`judge`): inside, it is counted
/// tested on each side that keeps an aggregate; outside, on the opposite side, and an issue
/// is raised on the side crossed.
IssueStep issue_step(double value, Interval bounds, bool has_below, bool has_above);

/// The interval and tested sides of the drift measure `name` of `family` ("feature_drift",
/// "target_drift" or the concept family): the caller's interval, else the default table's
/// entry for the measure (for the concept family, the family's entry), else (0.5, 1.0); each
/// side left unset follows the measure's own side. A p-value measure of the feature and
/// target families left to the table is tested family-wise.
ResolvedThreshold drift_threshold(std::string_view family, std::string_view name, std::optional<Interval> given,
                                  std::optional<bool> ignore_lower, std::optional<bool> ignore_upper);

}  // namespace pellar::core::snapshots
