#include "core/measures/py/measure_records.hpp"

#include <vector>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::measures::py {
namespace {

using config::py::RecordField;

constexpr const char* kDriftMeasureKey = "measures.DriftMeasure";
constexpr const char* kMeasureKey = "measures.Measure";
constexpr const char* kDriftRegistryKey = "measures.DRIFT_MEASURES";
constexpr const char* kConceptRegistryKey = "measures.CONCEPT_DRIFT_MEASURES";
constexpr const char* kCorrelationRegistryKey = "measures.CORRELATION_MEASURES";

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

nb::object drift_measure_type() { return common::py::held_object(kDriftMeasureKey); }

nb::object measure_type() { return common::py::held_object(kMeasureKey); }

nb::list drift_measures_registry() { return nb::borrow<nb::list>(common::py::held_object(kDriftRegistryKey)); }

nb::list concept_drift_measures_registry() {
  return nb::borrow<nb::list>(common::py::held_object(kConceptRegistryKey));
}

nb::list correlation_measures_registry() {
  return nb::borrow<nb::list>(common::py::held_object(kCorrelationRegistryKey));
}

void keep_drift_measures_module(nb::handle module) {
  common::py::hold_object(kDriftMeasureKey, module.attr("DriftMeasure"));
  common::py::hold_object(kDriftRegistryKey, module.attr("DRIFT_MEASURES"));
  common::py::hold_object(kConceptRegistryKey, module.attr("CONCEPT_DRIFT_MEASURES"));
}

void keep_measures_module(nb::handle module) {
  common::py::hold_object(kMeasureKey, module.attr("Measure"));
  common::py::hold_object(kCorrelationRegistryKey, module.attr("CORRELATION_MEASURES"));
}

}  // namespace pellar::core::measures::py
