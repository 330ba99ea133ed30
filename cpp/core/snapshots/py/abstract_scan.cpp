#include "core/snapshots/py/abstract_scan.hpp"

#include <utility>

#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/import_cache.hpp"
#include "core/db/py/events.hpp"
#include "core/db/py/handlers.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;


struct ScanTypeEntry {
  const char* name;
  const char* value;
};

// Stored texts of the scan kinds; the database's scantype rows hold exactly these.
constexpr ScanTypeEntry kScanTypes[] = {
    {"ACCURACY_METRICS_RCA", "ACCURACY METRICS RCA"},
    {"ACCURACY_METRICS", "ACCURACY METRICS"},
    {"BIAS_METRICS_RCA", "BIAS METRICS RCA"},
    {"BIAS_METRICS", "BIAS METRICS"},
    {"BIAS_SOURCES", "BIAS SOURCES"},
    {"CONCEPT_DRIFT_METRICS_RCA", "CONCEPT DRIFT METRICS RCA"},
    {"CONCEPT_DRIFT_METRICS", "CONCEPT DRIFT METRICS"},
    {"DATA_ISSUES", "DATA ISSUES"},
    {"DRIFT_METRICS_RCA", "DRIFT METRICS RCA"},
    {"DRIFT_METRICS", "DRIFT METRICS"},
    {"LEAKAGE_SOURCES", "LEAKAGE SOURCES"},
    {"RECOMMENDER_METRICS", "RECOMMENDER METRICS"},
    {"SPARSITY", "SPARSITY"},
    {"MISSING_DATA", "MISSING DATA"},
    {"OUTLIER", "OUTLIER"},
    {"DISTRIBUTION_CHANGE", "DISTRIBUTION_CHANGE"},
    {"DUPLICATE_ROWS", "DUPLICATE_ROWS"},
    {"MIXED_DATATYPES", "MIXED_DATATYPES"},
};

nb::object abstract_class_operation(const char* name, const char* doc) {
  nb::object function = nb::cpp_function(
      [name](nb::handle cls, nb::args, nb::kwargs) -> nb::object {
        throw common::NotSupported(std::string(name) + " is not implemented by " +
                                   nb::cast<std::string>(nb::str(cls.attr("__name__"))) + ".");
      },
      nb::name(name), doc);
  return class_operation(function);
}

}  // namespace

nb::object make_snapshot_scan_type() {
  nb::list members;
  for (const ScanTypeEntry& entry : kScanTypes) members.append(nb::make_tuple(entry.name, entry.value));
  nb::object type = common::py::cached_module("enum").attr("Enum")("SnapshotScanType", members, "type"_a = builtin("str"),
                                                                   "module"_a = kScanTypesModule);
  common::py::hold_object(kScanTypeKey, type);
  return type;
}

nb::object scan_type_member(const char* name) {
  return common::py::held_object(kScanTypeKey).attr(name);
}

nb::object make_scan_result_type() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object fields = nb::make_tuple(
      nb::make_tuple("segments", typing.attr("List")[typing.attr("Any")]),
      nb::make_tuple("issues", typing.attr("List")[typing.attr("Any")]),
      nb::make_tuple("aggregate_issues", typing.attr("List")[typing.attr("Any")]),
      nb::make_tuple("metrics", typing.attr("Dict")[nb::make_tuple(builtin("str"), builtin("float"))]));
  nb::object type = typing.attr("NamedTuple")("ScanResult", fields);
  type.attr("__module__") = kScanResultsModule;
  type.attr("__doc__") = "What a scan's execute returns: its segments, issues, issue aggregates and metrics.";
  common::py::hold_object(kScanResultKey, type);
  return type;
}

nb::object make_scan_result_dataframes_alias() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object frame = typing.attr("ForwardRef")("pandas.DataFrame");
  return typing.attr("Tuple")[nb::make_tuple(frame, frame, frame)];
}

// One row per record and one column per declared field, in field order; each cell is the
// field's value as it is (no deep copy of the records, so a metric function stays that
// function, a threshold its pair and a tag set its set). No records: no rows and no columns.
nb::object records_frame(nb::handle records) {
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  // A table given in place of a list stays that table's rows and columns.
  if (nb::isinstance(records, frame_type)) return frame_type(records);
  nb::list names;
  nb::list columns;
  bool first = true;
  for (nb::handle record : records) {
    if (first) {
      for (nb::handle field : common::py::cached_module("dataclasses").attr("fields")(record)) {
        names.append(field.attr("name"));
        columns.append(nb::list());
      }
      first = false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      nb::borrow<nb::list>(columns[i]).append(nb::getattr(record, names[i]));
    }
  }
  if (first) return frame_type();
  nb::dict data;
  for (std::size_t i = 0; i < names.size(); ++i) data[names[i]] = columns[i];
  return frame_type(data, "columns"_a = names);
}

nb::object output_to_dataframe(nb::handle output) {
  return nb::make_tuple(records_frame(nb::object(output.attr("segments"))), records_frame(nb::object(output.attr("issues"))),
                        records_frame(output.attr("aggregate_issues")));
}

void raise_scan_event(const char* member, nb::handle args) {
  // The handlers registered on the library's event bus run (the database's own are bound
  // first, once per process): an embedding application (or a test) that runs scans without
  // a database puts its own in their place.
  db::py::ensure_db_handlers();
  db::py::raise_event(member, nb::borrow<nb::args>(nb::tuple(args)));
}

void mark_scan_failed(nb::handle scan_record) { db::py::scan_failed(scan_record); }

nb::object run_scan(nb::handle cls, nb::handle snapshot, nb::kwargs kwargs) {
  // The caller's names and numbers are checked before the scan is recorded.
  check_scan_arguments(cls, snapshot, kwargs);
  nb::dict scan_ref;
  nb::object scan_type = cls.attr("get_scan_type")();
  raise_scan_event("SCAN_STARTED", nb::make_tuple(snapshot, scan_ref, scan_type));
  nb::object scan_record = scan_ref["scan"];
  nb::object result;
  try {
    kwargs["snapshot"] = snapshot;
    result = cls.attr("execute")(**kwargs);
    nb::object scan_name = cls.attr("get_scan_name")();
    raise_scan_event("SCAN_EXECUTION_FINISHED", nb::make_tuple(snapshot, scan_record, result, scan_name));
  } catch (nb::python_error& error) {
    // The stored scan ends FAILED; the caller still gets the run's own error, even when
    // recording the failure fails too.
    try {
      mark_scan_failed(scan_record);
    } catch (nb::python_error& marking) {
      marking.discard_as_unraisable("recording a failed scan");
    }
    throw;
  }
  return output_to_dataframe(result);
}

void add_abstract_scan_operations(nb::handle cls) {
  nb::dict members;
  members["__doc__"] =
      "The base of every snapshot scan: a class of class-level operations that is never instantiated. "
      "`scan` runs the class's `execute` between the scan events and answers three frames.";
  members["scan"] = class_operation(nb::cpp_function(
      [](nb::handle cls, nb::handle snapshot, nb::kwargs kwargs) { return run_scan(cls, snapshot, std::move(kwargs)); },
      nb::name("scan"), "cls"_a, "snapshot"_a, "kwargs"_a,
      "Run the scan on `snapshot`: the scan events, `execute` with every named argument, three frames."));
  members["execute"] = abstract_class_operation("execute", "Run the scan and return its ScanResult.");
  members["get_scan_type"] = abstract_class_operation("get_scan_type", "The SnapshotScanType recorded for the scan.");
  members["get_scan_name"] = abstract_class_operation("get_scan_name", "The scan's name.");
  members["get_description"] = abstract_class_operation("get_description", "What the scan looks for.");
  members["get_scan_parameters"] =
      abstract_class_operation("get_scan_parameters", "The scan's parameters with their defaults.");
  set_class_members(cls, members);
  common::py::declare_abstract(cls, {"execute", "get_scan_type", "get_scan_name", "get_description",
                                     "get_scan_parameters"});
}

void set_class_members(nb::handle cls, const nb::dict& members) {
  for (auto [name, value] : members) nb::setattr(cls, name, value);
}

}  // namespace pellar::core::snapshots::py
