#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/scan_engine.hpp"

namespace pellar::core::snapshots::py {

// The records a natively written scan hands back, made in place: issues from a builder
// whose fields are set directly, aggregates counted through their native record, segments
// and lists built once, and the lines of the scan class's `log`.

/// A new IssueAggregate object and its native record.
struct AggregateRecord {
  nb::object object;
  issues::py::IssueAggregate* record = nullptr;

  /// Counts `issue` as found (a native issue of the aggregate's name).
  void found(nb::handle issue) const { record->add_issue_found(issue); }
  void tested() const { record->add_issue_tested(); }
};

AggregateRecord make_aggregate(nb::object name, nb::object threshold, nb::object metric = nb::none(),
                               nb::object measure = nb::none());

/// An issue named `name` on the segment "all": `feature` unless None, then the measure,
/// value and threshold pair as given (unset: the builder's defaults).
struct IssueFields {
  nb::object name;
  nb::object feature;
  nb::object measure_value;  // set with no measure
  nb::object value;
  nb::object threshold;
  nb::object record;
};
nb::object make_global_issue(const IssueFields& fields);

/// The segment "all" with the tag set `tags`, global, counting `samples` rows.
nb::object make_tagged_global_segment(nb::handle tags, nb::handle samples);

/// The Python objects the records of a scan-engine run carry: by the plan's measure index,
/// the run's feature index and the value index.
struct RunRecordObjects {
  std::vector<nb::object> below, above;       ///< each measure's issue and aggregate names
  std::vector<nb::object> measures, metrics;  ///< each measure's `measure` and `metric` (empty: None)
  std::vector<nb::object> intervals;          ///< the interval each measure's records carry
  std::vector<nb::object> issue_intervals;    ///< the interval its issues carry instead (empty: `intervals`)
  std::vector<nb::object> features;           ///< by feature index (empty: the records name none)
  std::vector<nb::object> measured;           ///< each value as measured
  bool metric_values = false;                 ///< the values are metric values, not measure values
};

/// The issues of the run, on the segment "all": the first `kept` of them (all without a
/// limit). An issue past the limit is still made when the record refuses its interval, so
/// that the refusal is raised as the value-by-value test raises it.
nb::list run_issue_records(const RunRecordObjects& objects, const ScanRecords& records,
                           std::optional<std::size_t> kept = std::nullopt);

/// The aggregates of the run, with their counts, their features and the segment "all" once
/// an issue is found.
nb::list run_aggregate_records(const RunRecordObjects& objects, const ScanRecords& records);

/// A list of the given items, in order.
nb::list list_of(std::initializer_list<nb::handle> items);

/// A line at warning or debug level on the class's log; whether the log writes debug lines.
void log_warning(nb::handle cls, const std::string& line);
void log_debug(nb::handle cls, const std::string& line);
bool debug_enabled(nb::handle cls);

}  // namespace pellar::core::snapshots::py
