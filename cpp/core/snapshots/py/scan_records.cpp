/*
 * Turns the index-based outcome of a scan-engine run into Python issue and aggregate objects, and
 * builds single issues, aggregates and segments from given fields. The two run functions look up
 * the same RunRecordObjects tables by the metric, feature and value indexes in the ScanRecords.
 * Those lookups have no bounds check, so a table that is filled needs an entry for each index the
 * run uses.
 */
#include "core/snapshots/py/scan_records.hpp"

#include <utility>

#include "common/py/checked_objects.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {

// The threshold comes second here but last in new_issue_aggregate. `record` is taken only once
// `object` is stored, since it refers to the native record behind that object and relies on it
// staying alive.
AggregateRecord make_aggregate(nb::object name, nb::object threshold, nb::object metric, nb::object measure) {
  AggregateRecord made;
  made.object =
      issues::py::new_issue_aggregate(std::move(name), std::move(metric), std::move(measure), std::move(threshold));
  made.record = &issues::py::issue_aggregate_of(made.object);
  return made;
}

// A field left as a null handle is skipped and keeps the builder's default, whereas None is a
// valid handle and is set like any other value. `name` is set without this check.
nb::object make_global_issue(const IssueFields& fields) {
  issues::py::IssueBuilder builder;
  builder.issue_name = fields.name;
  if (fields.feature.is_valid()) builder.feature_name = fields.feature;
  if (fields.measure_value.is_valid()) builder.measure_value = fields.measure_value;
  if (fields.value.is_valid()) builder.value = fields.value;
  builder.segment = nb::str("all");
  if (fields.threshold.is_valid()) builder.threshold = fields.threshold;
  if (fields.record.is_valid()) builder.record = fields.record;
  return builder.build();
}

nb::object make_tagged_global_segment(nb::handle tags, nb::handle samples) {
  issues::py::SegmentBuilder builder;
  builder.name = nb::str("all");
  builder.tags = nb::borrow(tags);
  builder.business_rule = nb::str("all");
  builder.is_global = nb::bool_(true);
  builder.add_mask(common::py::new_list());
  // counted_global_segment replaces only segments whose count is zero, so one built here with a
  // nonzero `samples` passes through it unchanged.
  builder.number_of_samples = nb::borrow(samples);
  return builder.build();
}

namespace {

// An empty table stands for None at each measure; a filled one is indexed directly.
nb::object of_measure(const std::vector<nb::object>& objects, std::size_t measure) {
  return objects.empty() ? nb::none() : objects[measure];
}

}  // namespace

nb::list run_issue_records(const RunRecordObjects& objects, const ScanRecords& records,
                           std::optional<std::size_t> kept) {
  nb::list issues = common::py::new_list();
  const nb::str all("all");
  issues::py::IssueBuilder builder;
  for (std::size_t i = 0; i < records.run.decisions.size(); ++i) {
    const ValueDecision& decision = records.run.decisions[i];
    if (!decision.issue) continue;
    // The limit is compared with the issue's index in the run, not with the length of the list.
    // With `kept` at 2, issues 0 and 1 are appended, a refused issue 2 is built only so that
    // build() can raise, and an issue 3 that is not refused is skipped unbuilt.
    const bool keeps = !kept || *decision.issue < *kept;
    if (!keeps && !decision.refused) continue;
    const RaisedIssue& raised = records.run.issues[*decision.issue];
    // One builder serves the whole loop, so fields of the previous issue must be cleared first.
    builder.reset();
    builder.issue_name = raised.above ? objects.above[raised.metric] : objects.below[raised.metric];
    if (!objects.features.empty()) builder.feature_name = objects.features[raised.feature];
    builder.measure = of_measure(objects.measures, raised.metric);
    builder.metric = of_measure(objects.metrics, raised.metric);
    (objects.metric_values ? builder.metric_value : builder.measure_value) = objects.measured[i];
    builder.segment = all;
    builder.threshold = (objects.issue_intervals.empty() ? objects.intervals : objects.issue_intervals)[raised.metric];
    nb::object issue = builder.build();
    if (keeps) issues.append(issue);
  }
  return issues;
}

nb::list run_aggregate_records(const RunRecordObjects& objects, const ScanRecords& records) {
  nb::list aggregates = common::py::new_list();
  for (const AggregateEntry& entry : records.run.aggregates) {
    const std::size_t measure = entry.metric;
    // Aggregates carry the interval from `intervals` even when the issues use `issue_intervals`.
    nb::object aggregate = issues::py::new_issue_aggregate(
        entry.above ? objects.above[measure] : objects.below[measure], of_measure(objects.metrics, measure),
        of_measure(objects.measures, measure), objects.intervals[measure]);
    issues::py::IssueAggregate& counted = issues::py::issue_aggregate_of(aggregate);
    counted.total_issues_tested = entry.count.tested;
    counted.issues_found = entry.count.found;
    // The features go into a Python set, so a repeated one counts once; those whose name is None
    // are left out.
    for (std::size_t feature : entry.features) {
      if (objects.features.empty() || objects.features[feature].is_none()) continue;
      if (PySet_Add(counted.features.ptr(), objects.features[feature].ptr()) != 0) throw nb::python_error();
    }
    // The && leaves the segment set untouched when nothing was found.
    if (entry.count.found > 0 && PySet_Add(counted.segments.ptr(), nb::str("all").ptr()) != 0) {
      throw nb::python_error();
    }
    aggregates.append(aggregate);
  }
  return aggregates;
}

nb::list list_of(std::initializer_list<nb::handle> items) {
  nb::list list = common::py::new_list();
  for (nb::handle item : items) list.append(item);
  return list;
}

void log_warning(nb::handle cls, const std::string& line) { cls.attr("log").attr("warning")(line); }

void log_debug(nb::handle cls, const std::string& line) { cls.attr("log").attr("debug")(line); }

// Lets a caller skip building the text of a debug line that would not be written.
bool debug_enabled(nb::handle cls) { return debug_on(cls.attr("log")); }

}  // namespace pellar::core::snapshots::py
