#include "core/snapshots/scan_engine.hpp"

#include <utility>

namespace pellar::core::snapshots {

ResolvedThreshold resolve_threshold(const ThresholdSources& sources) {
  ResolvedThreshold resolved;
  if (sources.given) {
    resolved.interval = *sources.given;
  } else if (sources.fallback) {
    resolved.interval = *sources.fallback;
  } else if (sources.table) {
    resolved.interval = sources.table->interval;
    resolved.from_table = true;
  } else {
    resolved.interval = sources.last_resort;
  }
  const bool both_unset = !sources.ignore_lower && !sources.ignore_upper;
  if (sources.unset == UnsetSides::kEachOwnSide) {
    // The table's side applies even to a caller's interval; an unknown measure is tested above.
    const IgnoreFlags own = sources.table ? flags_testing(sources.table->side) : IgnoreFlags{true, false};
    resolved.ignore = {sources.ignore_lower.value_or(own.lower), sources.ignore_upper.value_or(own.upper)};
  } else if (both_unset) {
    resolved.ignore = resolved.from_table ? flags_testing(sources.table->side) : IgnoreFlags{false, false};
  } else {
    resolved.ignore = {sources.ignore_lower.value_or(false), sources.ignore_upper.value_or(false)};
  }
  resolved.family_wise = resolved.from_table && sources.p_value && both_unset;
  return resolved;
}

ScanRecords run_scan(const ScanPlan& plan, const std::vector<RuledValue>& values) {
  ScanRecords records;
  const std::size_t count = plan.measures.size();
  std::vector<std::size_t> tests(count, 0);
  for (const RuledValue& value : values) {
    if (value.metric < count) ++tests[value.metric];
  }
  std::vector<IgnoreFlags> ignore;
  records.intervals.reserve(count);
  ignore.reserve(count);
  for (std::size_t m = 0; m < count; ++m) {
    const ResolvedThreshold& threshold = plan.measures[m].threshold;
    records.intervals.push_back(threshold.family_wise
                                    ? family_wise_interval(plan.measures[m].name, threshold.interval, tests[m])
                                    : threshold.interval);
    ignore.push_back(threshold.ignore);
  }
  records.run = run_ruled_test(values, records.intervals, ignore, plan.rule);
  records.kept_issues = kept_issue_count(records.run.issues.size(), plan.issue_limit);
  return records;
}

}  // namespace pellar::core::snapshots
