#include "core/issues/py/data_issues.hpp"

#include <vector>

#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::issues::py {

using namespace nb::literals;

nb::object make_data_issue_class() {
  nb::object str_type = common::py::cached_module("builtins").attr("str");
  nb::object any = common::py::cached_module("typing").attr("Any");
  std::vector<config::py::RecordField> fields = {
      {"name", str_type, nb::object(), false},
      {"feature", str_type, nb::object(), false},
      {"value", any, nb::object(), false},
      {"segment", str_type, nb::object(), false},
  };
  nb::object cls = config::py::make_record_type("DataIssue", fields, nb::dict(), kDataIssuesModule,
                                      "A named problem of one feature of a compared dataset, with its value.",
                                      {.frozen = true, .eq = true});
  common::py::hold_object("issues.DataIssue", cls);
  return cls;
}

void DataIssueBuilder::reset() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  value = nb::none();
}

nb::object DataIssueBuilder::build() const {
  return common::py::held_object("issues.DataIssue")("name"_a = issue_name, "feature"_a = feature_name, "value"_a = value, "segment"_a = segment);
}

int DataIssueBuilder::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, issue_name, feature_name, segment, value);
}

void DataIssueBuilder::clear() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  value = nb::none();
}

}  // namespace pellar::core::issues::py
