#include "core/scans/py/scan_records.hpp"

#include <string>
#include <vector>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::scans::py {

using namespace nb::literals;
using config::py::RecordField;

namespace {

nb::object typing(const char* name) { return common::py::cached_module("typing").attr(name); }
nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

std::vector<RecordField> fields_of(std::initializer_list<std::pair<const char*, nb::object>> table) {
  std::vector<RecordField> fields;
  for (const auto& [name, annotation] : table) fields.push_back({name, annotation, nb::object(), false});
  return fields;
}

constexpr const char* kRecordsModuleKey = "scans.records_module";

// The module `define_scan_records` filled, which holds the record classes.
nb::object records_module() { return common::py::held_object(kRecordsModuleKey); }

}  // namespace

nb::object populate_record(nb::handle record_type, nb::handle record, nb::kwargs extra_properties) {
  nb::dict values;
  for (nb::handle field : common::py::cached_module("dataclasses").attr("fields")(record_type)) {
    nb::object name = field.attr("name");
    if (extra_properties.contains(name)) continue;
    values[name] = nb::getattr(record, name);
  }
  for (auto [name, value] : extra_properties) values[name] = value;
  return record_type(**values);
}

nb::object scan_from_record(nb::handle scan_record) {
  nb::object module = records_module();
  nb::object type_name = scan_record.attr("type").attr("name");
  nb::list segments, issues, aggregates;
  for (nb::handle row : scan_record.attr("segments")) segments.append(populate_record(module.attr("Segment"), row, {}));
  for (nb::handle row : scan_record.attr("issues")) issues.append(populate_record(module.attr("Issue"), row, {}));
  for (nb::handle row : scan_record.attr("issuesaggregate")) {
    aggregates.append(populate_record(module.attr("Aggregate"), row, {}));
  }
  nb::dict extra;
  extra["type"] = type_name;
  extra["segments"] = segments;
  extra["issues"] = issues;
  extra["aggregates"] = aggregates;
  return populate_record(module.attr("Scan"), scan_record, nb::borrow<nb::kwargs>(extra));
}

void define_scan_records(nb::module_& module) {
  common::py::hold_object(kRecordsModuleKey, module);
  nb::object text = typing("Optional")[builtin("str")];
  nb::object real = typing("Optional")[builtin("float")];
  nb::object when = typing("Optional")[common::py::cached_module("datetime").attr("datetime")];
  config::py::RecordOptions frozen{.frozen = true, .eq = true};
  module.attr("Segment") = config::py::make_record_type(
      "Segment",
      fields_of({{"name", text}, {"business_rule", text}, {"volume", real}, {"volume_percent_total", real},
                 {"metric_tag", text}}),
      nb::dict(), kScansModule, "One stored segment of a scan.", frozen);
  module.attr("Issue") = config::py::make_record_type(
      "Issue",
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
      nb::dict(), kScansModule, "One stored issue of a scan.", frozen);
  module.attr("Aggregate") = config::py::make_record_type(
      "Aggregate",
      fields_of({{"issue_name", text},
                 {"feature_count", real},
                 {"segment_count", real},
                 {"issues_tested_count", real},
                 {"issues_found_count", real},
                 {"metric", text},
                 {"measure", text},
                 {"lower_threshold", real},
                 {"upper_threshold", real}}),
      nb::dict(), kScansModule, "One stored issue aggregate of a scan.", frozen);
  nb::dict members;
  members["from_record"] = builtin("staticmethod")(nb::cpp_function(&scan_from_record, nb::name("from_record"),
                                                                   "scan_record"_a,
                                                                   "The read-back record of one stored scan."));
  nb::object any = typing("Any");
  module.attr("Scan") = config::py::make_record_type(
      "Scan",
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
                 {"segments", typing("List")[module.attr("Segment")]},
                 {"issues", typing("List")[module.attr("Issue")]},
                 {"aggregates", typing("List")[module.attr("Aggregate")]}}),
      members, kScansModule, "One stored scan with its segments, issues and issue aggregates.", frozen);
  module.def("populate_record", &populate_record, "record_type"_a, "record"_a, "extra_properties"_a,
             "A new record of `record_type` filled from the attributes of `record`, the extra properties taking the "
             "place of the same-named attributes.");
}

}  // namespace pellar::core::scans::py
