/*
 * Turns the drift values in the store into log lines, issues and aggregates. A run first resolves
 * a threshold for each measure, then records the segments, flattens the stored values into
 * parallel vectors, and passes both to run_drift_test, whose decisions drive the recording. Two
 * indexes tie the parts together: a measure's position in the table's names, plan and intervals,
 * and an entry's position in the stored vectors and in the run's ruled list. Reordering or
 * skipping an element in one of these vectors would attach results to the wrong measure or
 * feature.
 */
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/drift_tests.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/scan_engine.hpp"
#include "core/snapshots/threshold_engine.hpp"
#include "core/snapshots/threshold_run.hpp"

// The three drift test steps: the store's drift values against their threshold intervals,
// decided by the threshold engine under the drift rule.

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::real_of;
using snapshots::py::repr_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

namespace {

// Gives no interval for a null handle as well as for None, so callers can pass an object that was
// never assigned. Other input must split into two bounds that real_of can read.
std::optional<snapshots::Interval> pair_of(nb::handle interval) {
  if (!interval.is_valid() || interval.is_none()) return std::nullopt;
  auto [lower, upper] = split_pair(interval);
  return snapshots::Interval{real_of(lower), real_of(upper)};
}

// Keeps None apart from false, so the threshold resolution can tell a flag that was not set from
// one that was switched off.
std::optional<bool> flag_of(nb::handle flag) {
  if (flag.is_none()) return std::nullopt;
  return common::py::truth(flag);
}

// Formats the bounds from the objects themselves, not from the doubles of pair_of, so the log
// shows them as they were given: the integer pair (0, 1) reads "(0, 1)".
std::string pair_text(nb::handle interval) {
  auto [lower, upper] = split_pair(interval);
  return "(" + repr_of(lower) + ", " + repr_of(upper) + ")";
}

// The step's measures by name (in list order; a later namesake replaces the earlier one in
// place) with the scan plan over them and the interval object each one shows: the one given,
// or the resolved pair.
struct MeasureTable {
  nb::dict by_name;
  nb::list names;
  snapshots::ScanPlan plan;
  // Parallel to names and plan.measures. The engine works from the plan; these objects are what
  // logs, issues and aggregates display.
  std::vector<nb::object> intervals;
};

// Resolves one threshold per distinct measure name. The key order of by_name fixes the measure
// index used everywhere else in a run, so names, intervals and plan.measures must grow together.
MeasureTable measure_table(const DriftTestStep& step) {
  if (step.measures.is_none()) {
    throw common::InvalidArgument("The drift test step needs a list of drift measures to test.");
  }
  MeasureTable table;
  for (nb::handle measure : step.measures) table.by_name[measure.attr("__name__")] = measure;
  table.names = common::py::as_list(table.by_name.keys());
  table.plan.rule = snapshots::kDriftRule;
  nb::object lookup = step.threshold_lookup.is_none() ? nb::object(nb::dict()) : step.threshold_lookup;
  for (nb::handle name : table.names) {
    DriftThresholdInput input{text_of(name), std::nullopt, std::nullopt, flag_of(step.ignore_lower_threshold),
                              flag_of(step.ignore_upper_threshold)};
    nb::object shown;
    // Presence of the name decides, not its entry: a name found in the lookup does not take the
    // step's interval, even if its entry is None.
    if (common::py::sequence_contains(lookup, name)) {
      shown = lookup[name];
      input.given = pair_of(shown);
    } else if (!step.threshold_interval.is_none()) {
      shown = step.threshold_interval;
      input.fallback = pair_of(shown);
    }
    const snapshots::ResolvedThreshold resolved = drift_threshold(step.family(), input);
    // The object is still null only when neither the lookup nor the step supplied an interval; the
    // resolved bounds are then shown. This has to follow drift_threshold, which works them out.
    if (!shown.is_valid()) shown = nb::make_tuple(resolved.interval.lower, resolved.interval.upper);
    table.intervals.push_back(shown);
    table.plan.measures.push_back({input.name, resolved});
  }
  return table;
}

// The stored values in the store's order, with the objects their issues and log lines show.
struct StoredValues {
  // Holds the engine's view of each value; the other per-entry vectors keep the matching Python
  // objects at the same index.
  std::vector<StoredDrift> entries;
  std::vector<nb::object> names, values;  // None and None for a feature stored without values
  std::vector<std::size_t> features;      // an entry's feature index
  std::vector<bool> first_of_feature;
  std::vector<nb::object> feature_objects;  // by feature index (the target: None)
};

// Flattens the store's nested mapping into one entry per value. For a feature family, {"a": {"m1":
// 0.2, "m2": None}, "b": {}} gives three entries with feature indexes 0, 0, 1, first flags true,
// false, true, and a last entry that is unnamed. The two features are kept once each in
// feature_objects.
StoredValues stored_values(DriftFamily family, nb::handle entry, const MeasureTable& table,
                           const nb::dict& within_chance) {
  nb::dict position;
  for (std::size_t i = 0; i < table.names.size(); ++i) position[table.names[i]] = nb::int_(i);
  StoredValues stored;
  auto take = [&](nb::handle feature, nb::handle name, nb::handle value, bool first) {
    StoredDrift item;
    // The current feature is the last one pushed, so feature_objects must receive it before take
    // is called; on an empty vector the subtraction would wrap around.
    item.feature = stored.feature_objects.size() - 1;
    item.named = !name.is_none();
    // A stored name that the step does not test gets no measure index here, but the entry is kept
    // so that the run can still report it.
    if (item.named && position.contains(name)) {
      item.measure = nb::cast<std::size_t>(position[name]);
    }
    if (!value.is_none()) item.value = real_of(value);
    item.within_chance = within_chance.contains(feature);
    stored.entries.push_back(item);
    stored.names.push_back(nb::borrow(name));
    stored.values.push_back(nb::borrow(value));
    stored.features.push_back(item.feature);
    stored.first_of_feature.push_back(first);
  };
  if (family == DriftFamily::kTarget) {
    // The target has no features, so a single None stands at index 0 and all its entries share it.
    // The first flag stays false because it is read for concept drift alone.
    stored.feature_objects.push_back(nb::none());
    for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(entry))) take(nb::none(), name, value, false);
    return stored;
  }
  for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(entry))) {
    stored.feature_objects.push_back(nb::borrow(feature));
    nb::dict values = nb::borrow<nb::dict>(builtin("dict")(inner));
    // A placeholder keeps a feature without values in the entries, so the concept test still
    // announces it in the log.
    if (values.size() == 0) take(feature, nb::none(), nb::none(), true);
    bool first = true;
    for (auto [name, value] : values) {
      take(feature, name, value, first);
      first = false;
    }
  }
  return stored;
}

// The concept test's features whose change is within chance (a store without the features'
// p-values, or a feature it does not name, is judged by the threshold alone).
nb::dict features_within_chance(DriftFamily family, nb::handle store) {
  nb::dict feature_pvalues;
  if (family == DriftFamily::kConcept) {
    nb::object given = store_get(store, "concept_drift_pvalues", nb::none());
    if (!given.is_none()) feature_pvalues = nb::borrow<nb::dict>(builtin("dict")(given));
  }
  return snapshots::py::features_within_chance(feature_pvalues);
}

// What a run of a step needs to record its issues and aggregates.
struct DriftRecording {
  // The table, stored values and run are held by reference, so a recording must not outlive the
  // locals of the run that built it.
  DriftFamily family;
  const MeasureTable& table;
  const StoredValues& stored;
  const DriftTestRun& run;
  std::string below_name, above_name;
};

// The log lines of one tested value, before its issue (if any) is recorded. Each object's
// text is read only where a line shows it.
void log_tested_value(nb::handle log, const DriftRecording& recording, std::size_t i, const std::string& where,
                      const nb::dict& within_chance) {
  const StoredValues& stored = recording.stored;
  // Decisions are reached through ruled, not by entry index. The caller must have checked that
  // ruled[i] is set, since it is dereferenced unconditionally here.
  const snapshots::ValueDecision& decision = recording.run.records.run.decisions[*recording.run.ruled[i]];
  DriftValueTexts texts;
  texts.name = text_of(stored.names[i]);
  texts.where = where;
  if (recording.family == DriftFamily::kFeature) {
    texts.value = text_of(stored.values[i]);
    texts.interval = pair_text(recording.table.intervals[*stored.entries[i].measure]);
  }
  if (decision.within_chance) {
    texts.value_repr = repr_of(stored.values[i]);
    texts.p_value = repr_of(within_chance[stored.feature_objects[stored.features[i]]]);
  }
  for (const DriftLogLine& line :
       drift_value_lines(recording.family, stored.entries[i].value.has_value(), decision, texts)) {
    log.attr(line.warning ? "warning" : "info")(line.text);
  }
}

// Walks the entries in stored order, so log lines and issues come out feature by feature. An entry
// can end in four ways: skipped as a placeholder, warned about as untested, logged without an
// issue, or logged and recorded.
void record_issues(nb::handle log, const PipelineCalls& calls, const DriftRecording& recording,
                   const nb::dict& within_chance) {
  const StoredValues& stored = recording.stored;
  issues::py::IssueBuilder issue_builder;
  for (std::size_t i = 0; i < stored.entries.size(); ++i) {
    nb::handle feature = stored.feature_objects[stored.features[i]];
    // Comes before the placeholder check, so a feature without values still gets its heading. The
    // first flag limits it to one line per feature, however many measures follow.
    if (recording.family == DriftFamily::kConcept && stored.first_of_feature[i]) {
      log.attr("info")("Testing concept drift for " + text_of(feature));
    }
    if (!stored.entries[i].named) continue;  // a feature without values
    const std::string where = recording.family == DriftFamily::kTarget ? std::string("the target") : text_of(feature);
    if (!recording.run.ruled[i]) {
      log.attr("warning")(untested_measure_line(text_of(stored.names[i]), where).text);
      continue;
    }
    log_tested_value(log, recording, i, where, within_chance);
    const snapshots::ValueDecision& decision = recording.run.records.run.decisions[*recording.run.ruled[i]];
    if (!decision.issue) continue;
    // One builder serves all issues. Without the reset, a field set for an earlier issue could
    // carry over into the next.
    issue_builder.reset();
    issue_builder.issue_name =
        nb::str((decision.verdict == snapshots::Verdict::kAbove ? recording.above_name : recording.below_name).c_str());
    if (recording.family != DriftFamily::kTarget) issue_builder.feature_name = nb::borrow(feature);
    issue_builder.measure = recording.table.by_name[stored.names[i]];
    // A value stored as None is recorded as NaN, which keeps the issue's measure value numeric.
    issue_builder.measure_value = stored.values[i].is_none() ? nb::object(nb::float_(NAN)) : stored.values[i];
    issue_builder.segment = nb::str("all");
    issue_builder.threshold = recording.table.intervals[*stored.entries[i].measure];
    calls.add_issue(issue_builder.build());
  }
}

// Writes the engine's per-measure counts, with counted.metric as the measure index. The tallies
// come from the run itself, not from the issues recorded before, so the two recorders share no
// state.
void record_aggregates(const PipelineCalls& calls, const DriftRecording& recording) {
  const MeasureTable& table = recording.table;
  for (const snapshots::AggregateEntry& counted : recording.run.records.run.aggregates) {
    issues::py::IssueAggregate aggregate(nb::str((counted.above ? recording.above_name : recording.below_name).c_str()),
                                         nb::none(), table.by_name[table.names[counted.metric]], nb::object(),
                                         nb::object(), static_cast<std::int64_t>(counted.count.tested),
                                         static_cast<std::int64_t>(counted.count.found),
                                         table.intervals[counted.metric]);
    // Features and segments are listed only when something was found; otherwise the aggregate
    // reports its tested count and leaves both sets as constructed.
    if (counted.count.found > 0) {
      if (recording.family != DriftFamily::kTarget) {
        // Borrowing refers to the aggregate's own set, so the additions below land in it and not
        // in a copy.
        nb::set features = nb::borrow<nb::set>(aggregate.features);
        for (std::size_t feature : counted.features) features.add(recording.stored.feature_objects[feature]);
      }
      nb::borrow<nb::set>(aggregate.segments).add("all");
    }
    calls.add_aggregate_issue(nb::cast(std::move(aggregate), nb::rv_policy::move));
  }
}

}  // namespace

// ---------------------------------------------------------------- segments

void add_tagged_segments(nb::handle store, nb::handle pipeline, nb::handle names, SegmentSizes sizes) {
  nb::object masks = store_entry(store, "segment_masks");
  nb::object rules = store_entry(store, "segment_business_rules");
  const PipelineCalls calls(pipeline);
  issues::py::SegmentBuilder builder;
  // Takes its labels from the masks and looks each one up in the rules, so a label needs an entry
  // in both.
  for (nb::handle label : common::py::as_list(masks)) {
    builder.reset();
    builder.name = nb::borrow(label);
    builder.tags = common::py::as_set(names);
    builder.business_rule = rules[label];
    builder.add_mask(masks[label]);
    if (sizes == SegmentSizes::kGlobalCounted) {
      const bool global = nb::str(label).equal(nb::str("all"));
      builder.is_global = nb::bool_(global);
      // The stored size belongs to the segment labelled "all"; any other segment gets 0. With
      // kUncounted, neither this field nor is_global is touched after the reset.
      builder.number_of_samples = global ? nb::object(store_entry(store, "global_segment_size")) : nb::int_(0);
    }
    calls.add_segment(builder.build());
  }
}

// ---------------------------------------------------------------- the drift test steps

DriftTestStep& DriftTestStep::of(nb::handle self) {
  // Picks the native type by the Python class. Anything that is not one of the first two is read
  // as the concept step, so callers must pass one of the three.
  if (nb::isinstance<TestDriftMeasureIssue>(self)) return native<TestDriftMeasureIssue>(self);
  if (nb::isinstance<TestTargetDriftMeasureIssue>(self)) return native<TestTargetDriftMeasureIssue>(self);
  return native<TestConceptDriftMeasureIssue>(self);
}

void DriftTestStep::init(DriftTestStep& step, nb::handle self, nb::object threshold_interval,
                         nb::object threshold_lookup, nb::object ignore_upper_threshold,
                         nb::object ignore_lower_threshold, nb::object measures) {
  Step::check_concrete(self);
  step.threshold_interval = threshold_interval;
  // None and an empty lookup both become a fresh dict, so the field is never None after set-up.
  // The measures are stored unchecked; a None there is refused only when the step runs.
  step.threshold_lookup =
      (threshold_lookup.is_none() || !common::py::truth(threshold_lookup)) ? nb::object(nb::dict()) : threshold_lookup;
  step.ignore_upper_threshold = ignore_upper_threshold;
  step.ignore_lower_threshold = ignore_lower_threshold;
  step.measures = measures;
}

void DriftTestStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const DriftTestStep& step = of(self);
  const DriftFamily family = step.family();
  const FamilyTexts texts = texts_of(family);
  log.attr("info")(texts.opening);
  // Built before the store is touched, so a step without measures fails before any segment is
  // added to the pipeline.
  MeasureTable table = measure_table(step);

  // One segment per stored label, tagged with every measure name.
  nb::object store = store_of(pipeline);
  add_tagged_segments(store, pipeline, table.names,
                      family == DriftFamily::kConcept ? SegmentSizes::kUncounted : SegmentSizes::kGlobalCounted);

  // Concept drift: a value of a feature whose change is within chance is no issue.
  const nb::dict within_chance = features_within_chance(family, store);
  const StoredValues stored = stored_values(family, store_entry(store, texts.entry), table, within_chance);
  const DriftTestRun run = run_drift_test(table.plan, stored.entries);
  // This has to sit between the test and the recording: the level comes out of the run, and the
  // recorders read table.intervals for what they show. Intervals that are not family-wise keep the
  // object chosen earlier.
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    // A family-wise interval is the level for the whole run, known once the values are counted.
    if (table.plan.measures[i].threshold.family_wise) {
      table.intervals[i] = nb::make_tuple(run.records.intervals[i].lower, run.records.intervals[i].upper);
    }
  }
  const DriftRecording recording{family,
                                 table,
                                 stored,
                                 run,
                                 std::string(texts.prefix) + "_below_threshold",
                                 std::string(texts.prefix) + "_above_threshold"};
  const PipelineCalls calls(pipeline);
  record_issues(log, calls, recording, within_chance);
  record_aggregates(calls, recording);
}

}  // namespace pellar::core::pipelines::py
