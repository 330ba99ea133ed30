#include "core/snapshots/py/abstract_scan.hpp"
#include "common/py/checked_objects.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/event_bus.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/db/py/handlers.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/scan_registry.hpp"
#include "common/py/held_objects.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issue_records.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

// An operation a concrete scan class must declare: calling the base's own fails.
void def_abstract_operation(nb::handle cls, const char* name, const char* doc) {
  common::py::def_class_operation(
      cls, name,
      [name](nb::handle cls, nb::args, nb::kwargs) -> nb::object {
        throw common::NotSupported(std::string(name) + " is not implemented by " +
                                   nb::cast<std::string>(type_name_of(cls)) + ".");
      },
      "cls"_a, "args"_a, "kwargs"_a, doc);
}

}  // namespace

nb::object make_snapshot_scan_type() {
  nb::list members = common::py::new_list();
  for (const ScanTypeEntry& entry : scan_types()) members.append(common::py::tuple_of(entry.name, entry.value));
  nb::object type = common::py::cached_module("enum").attr("Enum")(
      "SnapshotScanType", members, "type"_a = builtin("str"), "module"_a = kScanTypesModule);
  common::py::hold_object(kScanTypeKey, type);
  return type;
}

nb::dict scan_type_map() {
  nb::dict map = common::py::new_dict();
  for (const ScanTypeEntry& entry : scan_types()) {
    if (entry.group != nullptr) map[entry.value] = entry.group;
  }
  return map;
}

nb::list scan_row_records() {
  auto text_or_none = [](const char* text) -> nb::object { return text ? nb::object(nb::str(text)) : nb::none(); };
  nb::list records = common::py::new_list();
  for (const ScanRow& row : scan_rows()) {
    nb::dict record = common::py::new_dict();
    record["operation"] = row.operation;
    record["scan_type"] = scan_type(row.kind).name;
    record["scan_name"] = text_or_none(row.scan_name);
    record["module"] = row.module ? nb::object(nb::str(scan_class_module(row).c_str())) : nb::none();
    record["class_name"] = text_or_none(row.class_name);
    record["comparison"] = row.model_data == ModelTestData::kComparison;
    records.append(record);
  }
  return records;
}

nb::object scan_type_member(const char* name) { return common::py::held_object(kScanTypeKey).attr(name); }

nb::object make_scan_result_type() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object records = typing.attr("List")[typing.attr("Any")];
  nb::object fields = common::py::tuple_of(
      common::py::tuple_of("segments", records), common::py::tuple_of("issues", records),
      common::py::tuple_of("aggregate_issues", records),
      common::py::tuple_of("metrics", typing.attr("Dict")[common::py::tuple_of(builtin("str"), builtin("float"))]));
  nb::object type = typing.attr("NamedTuple")("ScanResult", fields);
  type.attr("__module__") = kScanResultsModule;
  type.attr("__doc__") = "What a scan's execute returns: its segments, issues, issue aggregates and metrics.";
  common::py::hold_object(kScanResultKey, type);
  return type;
}

nb::object make_scan_result_dataframes_alias() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object frame = typing.attr("ForwardRef")("pandas.DataFrame");
  return typing.attr("Tuple")[common::py::tuple_of(frame, frame, frame)];
}

namespace {

// A measure or metric is shown by its name: a frame of results holds text there, so that it
// prints, compares and saves (to parquet, CSV) as data. Text and missing values stay as they are.
nb::object shown_function(nb::handle value) {
  if (value.is_none() || nb::isinstance<nb::str>(value) || !PyCallable_Check(value.ptr())) return nb::borrow(value);
  nb::object name = nb::getattr(value, "__name__", nb::none());
  return name.is_none() ? nb::object(nb::str(value)) : name;
}

bool names_function(const std::string& field) { return field == "measure" || field == "metric"; }

// The types of instants (a date or date-time of any library) and pandas' time stamp, looked
// up once per frame of results rather than per cell.
struct InstantTypes {
  nb::object date = common::py::cached_module("datetime").attr("date");
  nb::object datetime64 = common::py::cached_module("numpy").attr("datetime64");
  nb::object timestamp = common::py::cached_module("pandas").attr("Timestamp");

  // Whether a cell is an instant; a pair's members count.
  bool holds_instant(nb::handle value) const {
    if (nb::isinstance<nb::tuple>(value)) {
      for (nb::handle member : value) {
        if (holds_instant(member)) return true;
      }
      return false;
    }
    return nb::isinstance(value, date) || nb::isinstance(value, datetime64);
  }

  // A cell as text: an instant in its ISO form, a pair member by member, nothing as nothing.
  nb::object cell_text(nb::handle value) const {
    if (value.is_none()) return nb::none();
    if (nb::isinstance<nb::tuple>(value)) {
      nb::list members = common::py::new_list();
      for (nb::handle member : value) members.append(cell_text(member));
      return nb::tuple(members);
    }
    if (holds_instant(value)) return nb::str(timestamp(value));
    return nb::str(value);
  }
};

// What the cells of a column hold: the kinds of their values (a pair's or a row's members
// counted one by one), and whether cells are such tuples, single values, or both.
struct CellKinds {
  bool instants = false;
  bool numbers = false;
  bool texts = false;
  bool others = false;
  bool tuples = false;
  bool singles = false;

  void add_member(nb::handle value, const InstantTypes& types, nb::handle real) {
    if (value.is_none()) return;
    if (nb::isinstance<nb::tuple>(value)) {
      for (nb::handle member : value) add_member(member, types, real);
    } else if (types.holds_instant(value)) {
      instants = true;
    } else if (nb::isinstance<nb::str>(value)) {
      texts = true;
    } else if (nb::isinstance(value, real)) {
      numbers = true;
    } else {
      others = true;
    }
  }

  void add(nb::handle cell, const InstantTypes& types, nb::handle real) {
    if (cell.is_none()) return;
    (nb::isinstance<nb::tuple>(cell) ? tuples : singles) = true;
    add_member(cell, types, real);
  }
};

// A column whose cells have no one type a table format can store is shown as text, so that
// the frame saves to parquet: cells that mix instants with other values (a data check's
// values: the bounds of a date column beside those of numeric ones) or numbers with texts
// (a duplicate row's values) hold each value as text, a tuple staying a tuple of texts;
// a column that mixes tuples with single values holds every cell as one text. A column of
// one kind of value (instants alone, numbers alone, pairs of numbers) stays as it is.
void show_mixed_cells(nb::list column, const InstantTypes& types) {
  CellKinds kinds;
  nb::object real = common::py::cached_module("numbers").attr("Real");
  for (nb::handle cell : column) kinds.add(cell, types, real);
  const bool shapes = kinds.tuples && kinds.singles;
  const bool values =
      (kinds.instants && (kinds.numbers || kinds.texts || kinds.others)) || (kinds.numbers && kinds.texts);
  if (!shapes && !values) return;
  for (std::size_t i = 0; i < column.size(); ++i) {
    nb::object text = types.cell_text(column[i]);
    column[i] = (shapes && !text.is_none()) ? nb::object(nb::str(text)) : text;
  }
}

// The column type of a declared field in a frame without rows: integers, reals and booleans
// as NumPy columns of their kind, everything else as objects.
nb::object column_dtype(nb::handle declared) {
  const PyObject* type = declared.ptr();
  if (type == reinterpret_cast<PyObject*>(&PyBool_Type)) return nb::str("bool");
  if (type == reinterpret_cast<PyObject*>(&PyLong_Type)) return nb::str("int64");
  if (type == reinterpret_cast<PyObject*>(&PyFloat_Type)) return nb::str("float64");
  return nb::str("object");
}

// The frame of no records of `record_type`: its fields' columns with their types, made once
// per type (scans answer it for most results) and handed out as copies.
nb::object empty_records_frame(nb::handle record_type) {
  constexpr std::string_view kKey = "empty records frames";
  nb::object frames = common::py::find_held_object(kKey);
  if (!frames.is_valid()) {
    frames = common::py::new_dict();
    common::py::hold_object(kKey, frames);
  }
  nb::dict by_type = nb::borrow<nb::dict>(frames);
  if (by_type.contains(record_type)) return by_type[record_type];
  nb::handle pandas = common::py::cached_module("pandas");
  nb::dict empty = common::py::new_dict();
  for (nb::handle field : common::py::cached_module("dataclasses").attr("fields")(record_type)) {
    empty[field.attr("name")] = pandas.attr("Series")(nb::list(), "dtype"_a = column_dtype(field.attr("type")));
  }
  nb::object frame = pandas.attr("DataFrame")(empty);
  by_type[record_type] = frame;
  return frame;
}

}  // namespace

// One row per record and one column per declared field, in field order. A measure or metric
// cell holds the function's name; every other cell holds the field's value as it is (a
// threshold stays its pair, a tag set its set). No records: no rows, and the columns of
// `record_type` (when given) with the types of its fields.
nb::object records_frame(nb::handle records, nb::handle record_type) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object frame_type = pandas.attr("DataFrame");
  // A table given in place of a list stays that table's rows and columns.
  if (nb::isinstance(records, frame_type)) return frame_type(records);
  nb::handle dataclasses = common::py::cached_module("dataclasses");
  nb::list names = common::py::new_list();
  std::vector<bool> functions;
  nb::list columns = common::py::new_list();
  bool first = true;
  for (nb::handle record : records) {
    if (first) {
      for (nb::handle field : dataclasses.attr("fields")(record)) {
        nb::object name = field.attr("name");
        names.append(name);
        functions.push_back(names_function(nb::cast<std::string>(name)));
        columns.append(nb::list());
      }
      first = false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      nb::object value = nb::getattr(record, names[i]);
      nb::borrow<nb::list>(columns[i]).append(functions[i] ? shown_function(value) : value);
    }
  }
  if (first) {
    if (!record_type.is_valid() || record_type.is_none()) return frame_type();
    return empty_records_frame(record_type).attr("copy")();
  }
  // The columns are the dictionary's keys in field order (naming them again would take
  // pandas' slower path of selecting each key).
  nb::dict data = common::py::new_dict();
  const InstantTypes instant_types;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!functions[i]) show_mixed_cells(nb::borrow<nb::list>(columns[i]), instant_types);
    data[names[i]] = columns[i];
  }
  return datasets::py::with_object_texts(frame_type(data));
}

nb::object result_frames(nb::handle segments, nb::handle issues, nb::handle aggregates) {
  return common::py::tuple_of(records_frame(segments, common::py::held_object(issues::py::kSegmentKey)),
                              records_frame(issues, common::py::held_object(issues::py::kIssueKey)),
                              records_frame(aggregates, issues::py::issue_aggregate_type()));
}

nb::object output_to_dataframe(nb::handle output) {
  return result_frames(nb::object(output.attr("segments")), nb::object(output.attr("issues")),
                       nb::object(output.attr("aggregate_issues")));
}

void raise_scan_event(const char* member, nb::handle args) {
  // The handlers registered on the library's event bus run (the database's own are bound
  // first, once per process): an embedding application (or a test) that runs scans without
  // a database puts its own in their place.
  db::py::ensure_db_handlers();
  common::py::raise_event(member, nb::borrow<nb::args>(nb::tuple(args)));
}

void mark_scan_failed(nb::handle scan_record) { db::py::scan_failed(scan_record); }

nb::object run_scan(nb::handle cls, nb::handle snapshot, nb::kwargs kwargs) {
  // The caller's names and numbers are checked before the scan is recorded.
  check_scan_arguments(cls, snapshot, kwargs);
  nb::dict scan_ref = common::py::new_dict();
  nb::object scan_type = cls.attr("get_scan_type")();
  raise_scan_event("SCAN_STARTED", common::py::tuple_of(snapshot, scan_ref, scan_type));
  nb::object scan_record = scan_ref["scan"];
  nb::object result;
  try {
    kwargs["snapshot"] = snapshot;
    result = counted_global_segment(cls.attr("execute")(**kwargs), snapshot);
    nb::object scan_name = cls.attr("get_scan_name")();
    raise_scan_event("SCAN_EXECUTION_FINISHED", common::py::tuple_of(snapshot, scan_record, result, scan_name));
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
  common::py::def_class_operation(
      cls, "scan",
      [](nb::handle cls, nb::handle snapshot, nb::kwargs kwargs) { return run_scan(cls, snapshot, std::move(kwargs)); },
      "cls"_a, "snapshot"_a, "kwargs"_a,
      "Run the scan on `snapshot`: the scan events, `execute` with every named argument, three frames.");
  def_abstract_operation(cls, "execute", "Run the scan and return its ScanResult.");
  def_abstract_operation(cls, "get_scan_type", "The SnapshotScanType recorded for the scan.");
  def_abstract_operation(cls, "get_scan_name", "The scan's name.");
  def_abstract_operation(cls, "get_description", "What the scan looks for.");
  def_abstract_operation(cls, "get_scan_parameters", "The scan's parameters with their defaults.");
  common::py::declare_abstract(cls,
                               {"execute", "get_scan_type", "get_scan_name", "get_description", "get_scan_parameters"});
}

}  // namespace pellar::core::snapshots::py
