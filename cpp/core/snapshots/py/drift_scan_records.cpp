/*
 * Gathers a drift scan's measures, thresholds and measured values into a DriftScanRun, has the
 * engine judge them, and turns the verdicts into a Python scan result. `drift_run_of_values`
 * registers the measures through `add_drift_measure`, then resolves each calculated value to a
 * feature index and a measure index; `drift_scan_result` takes the filled run from there. The run
 * is held together by position: `plan.measures`, `measures` and `intervals` share one index, and
 * `values` and `measured` share another, so entries must be added in step.
 */
#include "core/snapshots/py/drift_scan_records.hpp"
#include "common/py/checked_objects.hpp"

#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/drift_chance.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/snapshots/threshold_steps.hpp"

namespace pellar::core::snapshots::py {
namespace {

// The position found also indexes `run.measures` and `run.intervals`; a linear search returns the
// first match, or nullopt for an unknown name.
std::optional<std::size_t> measure_index(const DriftScanRun& run, const std::string& name) {
  for (std::size_t i = 0; i < run.plan.measures.size(); ++i) {
    if (run.plan.measures[i].name == name) return i;
  }
  return std::nullopt;
}

// A prefix other than the two tested falls through to the feature drift scan's name.
const char* scan_name_of(const std::string& prefix) {
  if (prefix == "target_drift") return "scan_target_drift_metrics";
  if (prefix == kConceptPrefix) return "scan_concept_drift_metrics";
  return "scan_drift_metrics";
}

// The interval a record carries: the caller's object as given, else the engine's pair.
nb::object interval_object(const DriftScanRun& run, const ScanRecords& records, std::size_t measure) {
  // An invalid object marks a measure for which the caller gave no interval.
  if (run.intervals[measure].is_valid()) return run.intervals[measure];
  return common::py::tuple_of(records.intervals[measure].lower, records.intervals[measure].upper);
}

// Prefers the Python object as measured, so an int 1 is reported as 1 and not 1.0, and an absent
// value stays None. `run.measured` may be shorter than `run.values` or hold invalid slots; a float
// is then built from the number.
nb::object measured_object(const DriftScanRun& run, std::size_t value) {
  if (run.measured.size() > value && run.measured[value].is_valid()) return run.measured[value];
  return nb::float_(run.values[value].value);
}

// What the scan says of a value that was tested without being judged, on the scan's own
// logger (looked up once there is something to say).
void log_unjudged(const DriftScanRun& run, const ScanRecords& records) {
  nb::object log;
  for (std::size_t i = 0; i < run.values.size(); ++i) {
    const RuledValue& value = run.values[i];
    const Unjudged kind = unjudged_kind(value.absent, value.value, records.run.decisions[i].within_chance);
    if (kind == Unjudged::kJudged) continue;
    if (!log.is_valid()) log = common::py::cached_module("logging").attr("getLogger")(scan_name_of(run.prefix));
    nb::handle feature = run.features[value.feature];
    const std::string& name = run.plan.measures[value.metric].name;
    if (kind != Unjudged::kWithinChance) {
      // It says nothing about drift.
      log.attr("warning")(unjudged_line(kind, name, text_of(feature)));
    } else {
      // The p-value is read by key, so the feature must have an entry in `run.within_chance`;
      // `within_chance_of` answers false for a feature without one.
      log.attr("info")(unjudged_line(kind, name, text_of(feature), repr_of(measured_object(run, i)),
                                     repr_of(run.within_chance[feature]), run.prefix == kConceptPrefix));
    }
  }
}

// The objects the run's records carry: the family's two names, each measure's object and
// interval, the features and the values as measured.
RunRecordObjects record_objects(const DriftScanRun& run, const ScanRecords& records) {
  RunRecordObjects objects;
  const nb::str below((run.prefix + "_below_threshold").c_str());
  const nb::str above((run.prefix + "_above_threshold").c_str());
  for (std::size_t m = 0; m < run.plan.measures.size(); ++m) {
    objects.below.push_back(below);
    objects.above.push_back(above);
    objects.intervals.push_back(interval_object(run, records, m));
  }
  objects.measures = run.measures;
  objects.features = run.features;
  for (std::size_t i = 0; i < run.values.size(); ++i) objects.measured.push_back(measured_object(run, i));
  return objects;
}

}  // namespace

// For the concept prefix an entry in `run.within_chance` is enough; for the others the measure's
// threshold must also be one that is judged beyond chance.
bool within_chance_of(const DriftScanRun& run, std::size_t metric, nb::handle feature) {
  if (!run.within_chance.contains(feature)) return false;
  return run.prefix == kConceptPrefix || judged_beyond_chance(run.plan.measures[metric].threshold);
}

// None stays distinct from false: it becomes nullopt, a flag not set, while 0 becomes false.
std::optional<bool> flag_of(nb::handle flag) {
  if (flag.is_none()) return std::nullopt;
  return common::py::truth(flag);
}

// Returns the measure's index in the run. Measures are told apart by name: adding a name again
// replaces only the callable, keeps the first threshold and interval, ignores the new `given`, and
// returns the old index.
std::size_t add_drift_measure(DriftScanRun& run, nb::handle measure, nb::handle given, std::optional<bool> ignore_lower,
                              std::optional<bool> ignore_upper) {
  const std::string name = text_of(callable_name(measure));
  if (const auto found = measure_index(run, name)) {
    run.measures[*found] = nb::borrow(measure);
    return *found;
  }
  std::optional<Interval> interval;
  if (given.is_valid()) {
    auto [lower, upper] = split_pair(given);
    interval = Interval{real_of(lower), real_of(upper)};
  }
  run.plan.measures.push_back({name, drift_threshold(run.prefix, name, interval, ignore_lower, ignore_upper)});
  run.measures.push_back(nb::borrow(measure));
  // The empty object keeps `intervals` aligned with `measures` and makes `interval_object` use the
  // engine's pair.
  run.intervals.push_back(given.is_valid() ? nb::borrow(given) : nb::object());
  return run.plan.measures.size() - 1;
}

// Measures are registered before values are read, because each value is matched to its measure by
// name.
DriftScanRun drift_run_of_values(const std::string& prefix, nb::handle target_name, nb::handle drift_measures,
                                 nb::handle calculated, nb::handle caller_lookup, nb::handle ignore_thresholds,
                                 nb::handle pvalues) {
  DriftScanRun run;
  run.prefix = prefix;
  run.plan.rule = kDriftScanRule;
  auto [lower, upper] = split_pair(ignore_thresholds);
  const std::optional<bool> ignore_lower = flag_of(lower);
  const std::optional<bool> ignore_upper = flag_of(upper);
  for (nb::handle measure : drift_measures) {
    nb::object name = callable_name(measure);
    const bool named = !caller_lookup.is_none() && common::py::sequence_contains(caller_lookup, name);
    add_drift_measure(run, measure, named ? nb::object(caller_lookup[name]) : nb::object(), ignore_lower, ignore_upper);
  }
  // Must be filled before `take` runs, which consults it for each value through
  // `within_chance_of`.
  run.within_chance = features_within_chance(pvalues);
  const bool plain_values = prefix == kConceptPrefix;
  // Works on the feature pushed last, so a feature has to be appended before its values are taken:
  // after the second push, values get feature index 1.
  auto take = [&](nb::handle name, nb::handle record) {
    const std::string text = text_of(name);
    const auto metric = measure_index(run, text);
    if (!metric) {
      throw common::NotFound("Drift measure '" + text + "' for " + text_of(run.features.back()) +
                             " is not among the scan's measures.");
    }
    nb::object value = plain_values ? nb::borrow(record) : nb::getattr(record, "value");
    RuledValue tested;
    tested.feature = run.features.size() - 1;
    tested.metric = *metric;
    tested.absent = value.is_none();
    // An absent value is still recorded, flagged and with its number left at the default, so
    // `values` and `measured` stay the same length.
    if (!tested.absent) tested.value = real_of(value);
    tested.within_chance = within_chance_of(run, tested.metric, run.features.back());
    run.values.push_back(tested);
    run.measured.push_back(std::move(value));
  };
  // Target results map measure names straight to records under one feature; the others nest such a
  // mapping under each feature.
  if (prefix == "target_drift") {
    run.features.push_back(nb::borrow(target_name));
    for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(calculated))) take(name, record);
  } else {
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(calculated))) {
      run.features.push_back(nb::borrow(feature));
      for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(inner))) take(name, record);
    }
  }
  return run;
}

// The aggregates come from the same records as the issues, but the kept-issue count is handed only
// to the issue records, and only when `limited` is set.
nb::object drift_scan_result(const DriftScanRun& run, bool limited) {
  const ScanRecords records = run_scan(run.plan, run.values);
  log_unjudged(run, records);
  nb::list names = common::py::new_list();
  for (const ScanMeasure& measure : run.plan.measures) names.append(nb::str(measure.name.c_str()));
  nb::list segments = common::py::new_list();
  segments.append(global_segment(names));
  const RunRecordObjects objects = record_objects(run, records);
  return new_scan_result(
      segments,
      run_issue_records(objects, records, limited ? std::optional<std::size_t>(records.kept_issues) : std::nullopt),
      run_aggregate_records(objects, records), nb::dict());
}

}  // namespace pellar::core::snapshots::py
