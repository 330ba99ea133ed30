/*
 * Turns the stored rows of a scan into immutable Python records and defines the classes of those
 * records. scan_from_record converts the child rows first, then hands the finished lists to
 * populate_record, which fills the scan itself from the row's attributes. populate_record finds
 * its fields through the dataclasses module, so it depends on the field tables that
 * define_scan_records gives each class. Those tables follow the order of the members tuples in the
 * structs, and the two have to be changed together.
 */
#include "core/scans/py/scan_records.hpp"

#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/config/py/record_class.hpp"

namespace pellar::core::scans::py {

using namespace nb::literals;
using config::py::RecordField;

namespace {

nb::object typing(const char* name) { return common::py::cached_module("typing").attr(name); }
nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

// Each field gets the same last two settings, so the tables below state only names and
// annotations.
std::vector<RecordField> fields_of(std::initializer_list<std::pair<const char*, nb::object>> table) {
  std::vector<RecordField> fields;
  for (const auto& [name, annotation] : table) fields.push_back({name, annotation, nb::object(), false});
  return fields;
}

}  // namespace

// The record type decides what is read: attributes of the record that are no field of it are
// ignored. The type must be a dataclass, or the fields call raises.
nb::object populate_record(nb::handle record_type, nb::handle record, nb::kwargs extra_properties) {
  nb::dict values;
  for (nb::handle field : common::py::cached_module("dataclasses").attr("fields")(record_type)) {
    nb::object name = field.attr("name");
    // A replaced field is skipped before the attribute is read, so the record need not have an
    // attribute of that name. The aggregates of a scan rely on this.
    if (extra_properties.contains(name)) continue;
    // No default is supplied: a field absent from both the record and the extra properties raises
    // an AttributeError.
    values[name] = nb::getattr(record, name);
  }
  // Extra properties are passed on even when they name no field, which leaves the constructor to
  // judge them.
  for (auto [name, value] : extra_properties) values[name] = value;
  // Called with keywords, so the order in which the values were gathered does not matter.
  return record_type(**values);
}

// Copies the row and its children into records; child order is the order in which the row's
// collections iterate.
nb::object scan_from_record(nb::handle scan_record) {
  // The record's type field is text, while the row's type is an object with a name, so only that
  // name is taken.
  nb::object type_name = scan_record.attr("type").attr("name");
  nb::list segments, issues, aggregates;
  for (nb::handle row : scan_record.attr("segments"))
    segments.append(populate_record(nb::type<StoredSegment>(), row, {}));
  for (nb::handle row : scan_record.attr("issues")) issues.append(populate_record(nb::type<StoredIssue>(), row, {}));
  // The row calls this collection issuesaggregate and the record calls it aggregates, so it cannot
  // be copied by name like the plain fields.
  for (nb::handle row : scan_record.attr("issuesaggregate")) {
    aggregates.append(populate_record(nb::type<StoredAggregate>(), row, {}));
  }
  // These four would be wrong or missing if read straight from the row: the type is an object
  // there, the segments and issues are rows, and the aggregates have another name.
  nb::dict extra;
  extra["type"] = type_name;
  extra["segments"] = segments;
  extra["issues"] = issues;
  extra["aggregates"] = aggregates;
  return populate_record(nb::type<StoredScan>(), scan_record, nb::borrow<nb::kwargs>(extra));
}

// Binds the three child classes before the scan class, whose list annotations refer to them.
void define_scan_records(nb::module_& module) {
  // Annotations are real typing objects, here Optional[str], matching the optional members of the
  // structs.
  nb::object text = typing("Optional")[builtin("str")];
  nb::object real = typing("Optional")[builtin("float")];
  nb::object when = typing("Optional")[common::py::cached_module("datetime").attr("datetime")];
  // Frozen refuses assignment to a field after construction, which is why scan_from_record gathers
  // the child lists first; eq compares records by their field values.
  config::py::RecordOptions frozen{.frozen = true, .eq = true};
  nb::object segment =
      config::py::bind_record<StoredSegment>(module, "Segment", kScansModule, "One stored segment of a scan.",
                                             fields_of({{"name", text},
                                                        {"business_rule", text},
                                                        {"volume", real},
                                                        {"volume_percent_total", real},
                                                        {"metric_tag", text}}),
                                             frozen);
  nb::object issue = config::py::bind_record<StoredIssue>(module, "Issue", kScansModule, "One stored issue of a scan.",
                                                          fields_of({{"issue", text},
                                                                     {"feature", text},
                                                                     {"metric", text},
                                                                     {"metric_value", real},
                                                                     {"measure", text},
                                                                     {"measure_value", real},
                                                                     {"lower_threshold", real},
                                                                     {"upper_threshold", real},
                                                                     {"value", text},
                                                                     {"record", text}}),
                                                          frozen);
  // The counts are annotated as floats because the struct holds them as optional doubles.
  nb::object aggregate = config::py::bind_record<StoredAggregate>(module, "Aggregate", kScansModule,
                                                                  "One stored issue aggregate of a scan.",
                                                                  fields_of({{"issue_name", text},
                                                                             {"feature_count", real},
                                                                             {"segment_count", real},
                                                                             {"issues_tested_count", real},
                                                                             {"issues_found_count", real},
                                                                             {"metric", text},
                                                                             {"measure", text},
                                                                             {"lower_threshold", real},
                                                                             {"upper_threshold", real}}),
                                                                  frozen);
  // The status keeps whatever object the row holds, so its annotation promises no type.
  nb::object any = typing("Any");
  // The id is the one text field that may not be None: its member is a plain std::string, while
  // the other texts are optional. The child lists are not optional either, so a scan without
  // issues carries an empty list.
  config::py::bind_record<StoredScan>(module, "Scan", kScansModule,
                                      "One stored scan with its segments, issues and issue aggregates.",
                                      fields_of({{"id", builtin("str")},
                                                 {"name", text},
                                                 {"created", when},
                                                 {"modified", when},
                                                 {"start_time", when},
                                                 {"end_time", when},
                                                 {"status", any},
                                                 {"log", text},
                                                 {"meta", typing("Optional")[typing("Dict")[nb::make_tuple(any, any)]]},
                                                 {"type", text},
                                                 {"segments", typing("List")[segment]},
                                                 {"issues", typing("List")[issue]},
                                                 {"aggregates", typing("List")[aggregate]}}),
                                      frozen)
      .def_static("from_record", &scan_from_record, "scan_record"_a, "The read-back record of one stored scan.");
  // Exposed on its own as well, so Python code can fill any dataclass from an object with matching
  // attributes.
  module.def("populate_record", &populate_record, "record_type"_a, "record"_a, "extra_properties"_a,
             "A new record of `record_type` filled from the attributes of `record`, the extra properties taking the "
             "place of the same-named attributes.");
}

}  // namespace pellar::core::scans::py
