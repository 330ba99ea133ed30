/*
 * Settles which interval and which ignored sides each measure is tested with, then judges measured
 * values against them and counts the outcome for each tested side. The thresholds made by
 * resolve_threshold or greater_than_plan travel in a ScanPlan to run_scan, which fixes the final
 * intervals and hands them to run_ruled_test. There each value passes through widen, then
 * classify, and is booked into the aggregates, the issues and the decisions. Metrics are named by
 * index throughout, so the intervals, the flags and the plan's measures must share one order.
 */
#include "core/snapshots/scan_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/errors.hpp"

namespace pellar::core::snapshots {

ValueDecision widen(double value, Interval interval, IgnoreFlags ignore, Widening widening) {
  ValueDecision decision;
  const bool nan = std::isnan(value);
  if (widening == Widening::kKeepBoundOnNan) {
    // A NaN value leaves both from-value flags false here, because no bound is taken from it.
    decision.bounds = plan_test(value, interval, ignore).handed_on;
    // Python's min(v, lower) / max(v, upper): the value unless the bound is strictly beyond it.
    decision.lower_from_value = ignore.lower && !nan && !(interval.lower < value);
    decision.upper_from_value = ignore.upper && !nan && !(interval.upper > value);
  } else {
    decision.bounds = widened_bounds(value, interval, ignore);
    // Comparisons with NaN are false, so on an ignored side a NaN value does set the flag in this
    // branch. With the lower side ignored and a lower bound of 0.2, a value of 0.1 sets it and 0.5
    // does not; 0.2 itself sets it too.
    decision.lower_from_value = ignore.lower && !(interval.lower < value);
    decision.upper_from_value = ignore.upper && !(interval.upper > value);
  }
  return decision;
}

Verdict classify(double value, Interval bounds, const ThresholdRule& rule) {
  if (std::isnan(value)) return rule.nan == NanClass::kAbove ? Verdict::kAbove : Verdict::kInside;
  using measures::TestedSide;
  if (rule.bounds == BoundRule::kStrictCrossings) {
    Verdict verdict = Verdict::kInside;
    if (measures::beyond(value, bounds.lower, TestedSide::kLower)) verdict = Verdict::kBelow;
    // Not an else branch: with inverted bounds such as (0.8, 0.2), the value 0.5 lies beyond both
    // and this later test decides.
    if (measures::beyond(value, bounds.upper, TestedSide::kUpper)) verdict = Verdict::kAbove;
    return verdict;
  }
  // A NaN bound admits nothing; a value it does not admit is above unless below the lower bound.
  if (measures::admitted(value, bounds.lower, TestedSide::kLower) &&
      measures::admitted(value, bounds.upper, TestedSide::kUpper)) {
    return Verdict::kInside;
  }
  return measures::beyond(value, bounds.lower, TestedSide::kLower) ? Verdict::kBelow : Verdict::kAbove;
}

RuledRun run_ruled_test(const std::vector<RuledValue>& values, const std::vector<Interval>& intervals,
                        const std::vector<IgnoreFlags>& ignore, const ThresholdRule& rule) {
  if (ignore.size() != intervals.size()) {
    throw common::InvalidArgument("Each metric needs its interval and its ignored sides.");
  }
  RuledRun run;
  // Marks a metric side that has no aggregate, either because it is ignored or because no value
  // has declared it yet.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> below(intervals.size(), kNone);
  std::vector<std::size_t> above(intervals.size(), kNone);
  // Can be called again for the same metric: a slot already filled is left alone, so an aggregate
  // is made once and its index stays fixed. An ignored side gets none.
  auto declare = [&](std::size_t metric) {
    auto make = [&](std::vector<std::size_t>& slots, bool is_above) {
      if (slots[metric] != kNone) return;
      slots[metric] = run.aggregates.size();
      AggregateEntry entry;
      entry.metric = metric;
      entry.above = is_above;
      // The aggregate carries the interval as configured; bounds widened for one value appear in
      // that value's decision only.
      entry.threshold = intervals[metric];
      run.aggregates.push_back(std::move(entry));
    };
    if (!ignore[metric].lower) make(below, false);
    if (!ignore[metric].upper) make(above, true);
  };
  if (rule.declare_every_metric) {
    for (std::size_t metric = 0; metric < intervals.size(); ++metric) declare(metric);
  }
  run.decisions.reserve(values.size());
  for (const RuledValue& tested : values) {
    const std::size_t metric = tested.metric;
    // Must come before declare, which indexes the flags and the slots by metric without a check of
    // its own.
    if (metric >= intervals.size()) throw common::InvalidArgument("A tested value names an unknown metric.");
    declare(metric);
    const double v = tested.absent ? std::numeric_limits<double>::quiet_NaN() : tested.value;
    const Interval interval = intervals[metric];
    ValueDecision decision = widen(v, interval, ignore[metric], rule.widening);
    decision.verdict = classify(v, decision.bounds, rule);
    const std::size_t low = below[metric];
    const std::size_t high = above[metric];
    // The index of the aggregate whose side was crossed, or kNone when the value is inside or that
    // side is ignored.
    std::size_t crossed =
        decision.verdict == Verdict::kInside ? kNone : (decision.verdict == Verdict::kAbove ? high : low);
    if (decision.verdict != Verdict::kInside && crossed == kNone) {
      // Only a NaN reaches an untested side (the widening admits every number there).
      decision.unreported = true;
    }
    if (crossed != kNone && tested.within_chance) {
      decision.within_chance = true;
      crossed = kNone;
    }
    // Inside, unreported and within-chance values all end here: tested on each side that has an
    // aggregate, found on none.
    if (crossed == kNone) {
      if (low != kNone) ++run.aggregates[low].count.tested;
      if (high != kNone) ++run.aggregates[high].count.tested;
      run.decisions.push_back(decision);
      continue;
    }
    // A crossing is tested on both sides but found on one. For 0.9 against (0.0, 0.5) with both
    // sides tested, the upper aggregate gains tested and found, the lower one tested only.
    const std::size_t opposite = crossed == high ? low : high;
    if (opposite != kNone) ++run.aggregates[opposite].count.tested;
    AggregateEntry& aggregate = run.aggregates[crossed];
    ++aggregate.count.tested;
    ++aggregate.count.found;
    // Keeps each feature once, in the order of its first issue, while found still counts each
    // issue.
    if (std::find(aggregate.features.begin(), aggregate.features.end(), tested.feature) == aggregate.features.end()) {
      aggregate.features.push_back(tested.feature);
    }
    decision.refused = threshold_refused(aggregate.threshold);
    // Read before the push, so it is the index the new issue is about to take.
    decision.issue = run.issues.size();
    run.issues.push_back({.metric = metric,
                          .feature = tested.feature,
                          .above = decision.verdict == Verdict::kAbove,
                          .value = v,
                          .threshold = aggregate.threshold});
    run.decisions.push_back(decision);
  }
  return run;
}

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
  // With no table entry and only ignore_lower given as false, the result is {false, false}: the
  // upper side keeps its own setting and both are tested.
  if (sources.unset == UnsetSides::kEachOwnSide) {
    // The table's side applies even to a caller's interval; an unknown measure is tested above.
    const IgnoreFlags own = sources.table ? flags_testing(sources.table->side) : IgnoreFlags{true, false};
    resolved.ignore = {sources.ignore_lower.value_or(own.lower), sources.ignore_upper.value_or(own.upper)};
  } else if (both_unset) {
    // from_table is set only in the branch that found a table entry, so the dereference has a
    // value behind it.
    resolved.ignore = resolved.from_table ? flags_testing(sources.table->side) : IgnoreFlags{false, false};
  } else {
    resolved.ignore = {sources.ignore_lower.value_or(false), sources.ignore_upper.value_or(false)};
  }
  resolved.p_value = sources.p_value;
  resolved.sides_unset = both_unset;
  // An interval or a single ignore flag from the caller turns the correction off, so the level
  // applies as given.
  resolved.family_wise = resolved.from_table && sources.p_value && both_unset;
  return resolved;
}

ScanPlan greater_than_plan(std::string name, double bound) {
  ScanPlan plan;
  plan.rule = kGreaterThanRule;
  ResolvedThreshold threshold;
  // The 0.0 is not tested: the lower side is ignored, so a value of -3 moves that bound down
  // instead of crossing it.
  threshold.interval = Interval{0.0, bound};
  threshold.ignore = IgnoreFlags{true, false};
  plan.measures.push_back({std::move(name), threshold});
  return plan;
}

ScanRecords run_scan(const ScanPlan& plan, const std::vector<RuledValue>& values) {
  ScanRecords records;
  const std::size_t count = plan.measures.size();
  std::vector<std::size_t> tests(count, 0);
  for (const RuledValue& value : values) {
    // Absent and NaN values count towards the family size too. An unknown metric is skipped here
    // and makes run_ruled_test throw later.
    if (value.metric < count) ++tests[value.metric];
  }
  std::vector<IgnoreFlags> ignore;
  records.intervals.reserve(count);
  ignore.reserve(count);
  for (std::size_t m = 0; m < count; ++m) {
    const ResolvedThreshold& threshold = plan.measures[m].threshold;
    // Needs the complete counts from the loop above, since the corrected interval depends on how
    // many values the measure has in the whole run.
    records.intervals.push_back(threshold.family_wise
                                    ? family_wise_interval(plan.measures[m].name, threshold.interval, tests[m])
                                    : threshold.interval);
    ignore.push_back(threshold.ignore);
  }
  records.run = run_ruled_test(values, records.intervals, ignore, plan.rule);
  // The limit only yields a number; the issues stay whole, so the indices held by the decisions
  // remain valid.
  records.kept_issues = kept_issue_count(records.run.issues.size(), plan.issue_limit);
  return records;
}

}  // namespace pellar::core::snapshots
