#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {

// The one scan engine of the threshold scans: a typed plan (the measures with their
// intervals and tested sides resolved once, the rule, the issue limit) and the measured
// values in, the aggregates and issues out, decided by `run_ruled_test`. The drift scans and
// the drift test steps resolve their intervals here and only convert at their edges.
//
// The ruled run below is shared with the pipelines' test steps: the drift tests (feature,
// target and concept drift) and the metric tests differ only in the rule, never in code. A
// run takes the values in order and gives, per value, the decision and the bounds it was
// judged against, plus every aggregate's counts and the issues raised.

/// Where a NaN value (or a value that is absent altogether) falls.
enum class NanClass {
  kInside,  // the metric tests: never an issue, counted tested on every side
  kAbove,   // the drift tests: an issue of the upper side
};

/// How an ignored side is widened to admit the value.
enum class Widening {
  kKeepBoundOnNan,     // metric tests: NaN keeps the bound, otherwise min(value, lower) / max(value, upper)
  kValueUnlessInside,  // drift tests: `lower < v ? lower : v` and `upper > v ? upper : v`, no NaN test
};

/// How a value is compared with its bounds.
enum class BoundRule {
  kInclusive,        // inside when lower <= v <= upper; outside and lower > v is below, else above
  kStrictCrossings,  // below when v < lower, then above when v > upper (above wins when both hold)
};

struct ThresholdRule {
  NanClass nan = NanClass::kInside;
  Widening widening = Widening::kKeepBoundOnNan;
  BoundRule bounds = BoundRule::kInclusive;
  /// Every metric's aggregates exist from the start, in metric order, lower side first (the
  /// drift tests), rather than being made when the metric's first value is tested.
  bool declare_every_metric = false;
};

inline constexpr ThresholdRule kDriftRule{NanClass::kAbove, Widening::kValueUnlessInside, BoundRule::kInclusive, true};
inline constexpr ThresholdRule kMetricRule{NanClass::kInside, Widening::kKeepBoundOnNan, BoundRule::kInclusive, false};
/// The drift scans: a value that could not be compared (NaN, none) is tested without an issue.
inline constexpr ThresholdRule kDriftScanRule{NanClass::kInside, Widening::kValueUnlessInside, BoundRule::kInclusive,
                                              true};
/// The data-quality scans: a value is an issue only when it is greater than the upper bound
/// (a NaN value or bound is never greater); the lower side is left untested, and the upper
/// side's aggregate exists even when there is no value to test.
inline constexpr ThresholdRule kGreaterThanRule{NanClass::kInside, Widening::kKeepBoundOnNan,
                                                BoundRule::kStrictCrossings, true};

/// One value to test; an absent value is tested as NaN under the rule.
struct RuledValue {
  std::size_t feature = 0;
  std::size_t metric = 0;
  double value = 0.0;
  bool absent = false;
  /// The value's difference is within chance at its size: a value crossing its bounds is
  /// counted tested on every tested side, not reported.
  bool within_chance = false;
};

/// What became of one value.
struct ValueDecision {
  Verdict verdict = Verdict::kInside;
  /// The bounds the value was judged against (an ignored side widened), and which of them
  /// were taken from the value.
  Interval bounds;
  bool lower_from_value = false;
  bool upper_from_value = false;
  /// The value fell on a side that keeps no aggregate (a NaN classed above while the upper
  /// side is ignored): it is counted tested on the sides that are tested, not reported.
  bool unreported = false;
  /// The value crossed its bounds but was within chance (`RuledValue::within_chance`).
  bool within_chance = false;
  /// The issue raised for the value (an index into the run's issues).
  std::optional<std::size_t> issue;
  /// The issue record would refuse the interval it carries (inverted, both bounds non-zero).
  bool refused = false;
};

struct RuledRun {
  std::vector<AggregateEntry> aggregates;
  std::vector<RaisedIssue> issues;
  std::vector<ValueDecision> decisions;  // one per value, in order
};

/// The bounds a value is judged against under `widening`, with the sides taken from it.
ValueDecision widen(double value, Interval interval, IgnoreFlags ignore, Widening widening);

/// The side a value falls on against `bounds` under the rule (NaN by its class).
Verdict classify(double value, Interval bounds, const ThresholdRule& rule);

/// Runs the test over `values` in order. `intervals[m]` and `ignore[m]` are metric m's
/// interval and ignored sides (each metric may test its own sides). Nothing is thrown: an
/// issue whose interval the issue record would refuse is marked `refused`, so the caller
/// fails where the record is built.
RuledRun run_ruled_test(const std::vector<RuledValue>& values, const std::vector<Interval>& intervals,
                        const std::vector<IgnoreFlags>& ignore, const ThresholdRule& rule);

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
  /// The measure's value is a p-value, and neither ignore flag was given.
  bool p_value = false;
  bool sides_unset = false;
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

/// The plan of a scan that tests every value against one upper bound under `kGreaterThanRule`.
ScanPlan greater_than_plan(std::string name, double bound);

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
