#include "core/measures/py/measure_records.hpp"

#include "common/py/import_cache.hpp"
#include "core/config/py/named_value.hpp"

namespace pellar::core::measures::py {

nb::object bind_drift_measure_class(nb::handle scope) {
  return config::py::bind_named_value<config::py::NamedValueKind::kDriftMeasure>(
      scope, "DriftMeasure", kDriftMeasuresPublic, "The value of a drift measure, under the measure's registered name.",
      common::py::cached_module("typing").attr("Any"));
}

nb::object bind_measure_class(nb::handle scope) {
  auto cls = config::py::bind_named_value<config::py::NamedValueKind::kMeasure>(
      scope, "Measure", kMeasuresPublic,
      "The value of a correlation measure, under the measure's registered name; unpacks as (name, value).",
      common::py::cached_module("builtins").attr("float"));
  cls.def("__iter__", [](const config::py::NamedValueRecord<config::py::NamedValueKind::kMeasure>& self) { return nb::iter(nb::make_tuple(self.name, self.value)); });
  return cls;
}

nb::object drift_measure_type() { return common::py::cached_module(kDriftMeasuresModule).attr("DriftMeasure"); }

nb::object measure_type() { return common::py::cached_module(kMeasuresModule).attr("Measure"); }

}  // namespace pellar::core::measures::py
