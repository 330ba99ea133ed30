#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/snapshots/threshold_run.hpp"

namespace pellar::core::pipelines {

// The threshold tests of the metric scan pipelines, decided without the stored objects:
// the interval form tests each stored number against its (lower, upper) on the sides it
// tests; the profile form tests selected keys of each stored profile result against their
// bound pairs, an open side never crossed. Both name their issues and aggregates
// "<name>_below_threshold" / "<name>_above_threshold".

/// One stored number of the interval form.
struct StoredMetric {
  std::string name;
  std::optional<double> value;  // none when stored as None (tested as NaN)
  snapshots::Interval interval;
  snapshots::IgnoreFlags ignore;
  /// Its difference is within chance: a crossing is counted tested, not reported.
  bool within_chance = false;
};

/// What became of one tested number.
struct MetricOutcome {
  /// The names of the sides it is tested on, lower side first.
  std::vector<std::string> tested_sides;
  snapshots::ValueDecision decision;
  /// The issue raised for it, empty when none.
  std::string issue_name;
};

/// One aggregate to record, with the number (or profile entry) whose metric and threshold
/// it carries.
struct MetricAggregate {
  std::string name;
  std::size_t source = 0;
  long tested = 0;
  long found = 0;
};

struct MetricIssuePlan {
  std::vector<MetricOutcome> outcomes;  // one per stored number, or per tested profile entry
  std::vector<MetricAggregate> aggregates;
};

/// The interval form over the stored numbers, in order: aggregates as the numbers first
/// reach a side, each number's NaN counted tested and never an issue.
MetricIssuePlan plan_metric_issues(const std::vector<StoredMetric>& stored);

/// One (profile, key) entry of the profile form's table, for a profile that was computed.
struct ProfileEntry {
  std::string key;
  std::optional<double> lower, upper;  // none: an open side
  /// The key's value; none when it was not computed (the entry is then not tested).
  std::optional<double> value;
  /// Chance explains its crossing on this series: it is counted tested, not reported.
  bool within_chance = false;

  bool open() const { return !lower && !upper; }
};

/// The profile form over the entries, in order. Each entry declares its two aggregates (a
/// key met again keeps its first place and takes the later entry as its source); an entry
/// open on both sides counts tested on both without a value; an entry with a value is
/// tested with strict crossings. `outcomes` holds one per tested entry, and `tested_entries`
/// the entry each came from.
struct ProfilePlan {
  MetricIssuePlan plan;
  std::vector<std::size_t> tested_entries;
};

ProfilePlan plan_profile_issues(const std::vector<ProfileEntry>& entries);

/// What a metric scan pipeline was given about its threshold: whether each bound was given
/// and each flag as given (none: not given).
struct ScanThresholdInput {
  bool lower_given = false, upper_given = false;
  std::optional<bool> ignore_lower, ignore_upper;
};

/// The threshold a metric scan pipeline tests with. Given nothing, the family's default
/// entry with its own side (accuracy rates tested too low, bias gaps too large); otherwise the
/// given bounds (the missing ones 0.5 and 1.0) with the flags, the lower side ignored and the
/// upper tested unless told. `refused`: given something, yet both sides ignored.
struct ScanThreshold {
  bool defaults = false;
  snapshots::Interval interval{0.5, 1.0};  // the bounds not given
  snapshots::IgnoreFlags ignore{true, false};
  bool refused = false;
};

ScanThreshold scan_threshold(bool bias, const ScanThresholdInput& input);

}  // namespace pellar::core::pipelines
