#include "core/measures/py/measure_records.hpp"

#include <vector>

#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::measures::py {
namespace {

using config::py::RecordField;

nb::object measure_iter(nb::handle self) {
  return nb::iter(nb::make_tuple(self.attr("name"), self.attr("value")));
}

}  // namespace

nb::object make_drift_measure_class() {
  nb::handle builtins = common::py::cached_module("builtins");
  nb::handle typing = common::py::cached_module("typing");
  std::vector<RecordField> fields = {{"name", builtins.attr("str"), nb::object(), false},
                                     {"value", typing.attr("Any"), nb::object(), false}};
  return config::py::make_record_type("DriftMeasure", fields, nb::dict(), kDriftMeasuresPublic,
                                      "The value of a drift measure, under the measure's registered name.",
                                      {.frozen = true, .eq = true});
}

nb::object make_measure_class() {
  nb::handle builtins = common::py::cached_module("builtins");
  std::vector<RecordField> fields = {{"name", builtins.attr("str"), nb::object(), false},
                                     {"value", builtins.attr("float"), nb::object(), false}};
  nb::dict members;
  members["__iter__"] = nb::cpp_function(&measure_iter, nb::is_method(), nb::name("__iter__"));
  return config::py::make_record_type("Measure", fields, members, kMeasuresPublic,
                                      "The value of a correlation measure, under the measure's registered name; "
                                      "unpacks as (name, value).",
                                      {.frozen = true, .eq = true});
}

nb::object drift_measure_type() { return common::py::cached_module(kDriftMeasuresModule).attr("DriftMeasure"); }

nb::object measure_type() { return common::py::cached_module(kMeasuresModule).attr("Measure"); }

}  // namespace pellar::core::measures::py
