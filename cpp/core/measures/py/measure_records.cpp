/*
 * Binds the two record classes and stores them, with the three measure registries, in the
 * held-object store under fixed string keys. The keep functions fill those keys from a module's
 * attributes and the accessors read them back, so a module has to be kept before its class or
 * registries are asked for.
 */
#include "core/measures/py/measure_records.hpp"

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/named_value.hpp"

namespace pellar::core::measures::py {

namespace {

// Row objects are held under the same `measures.` prefix followed by the row's name, so a row must
// not be named like one of these suffixes.
constexpr const char* kDriftMeasureKey = "measures.DriftMeasure";
constexpr const char* kMeasureKey = "measures.Measure";
constexpr const char* kDriftRegistryKey = "measures.DRIFT_MEASURES";
constexpr const char* kConceptRegistryKey = "measures.CONCEPT_DRIFT_MEASURES";
constexpr const char* kCorrelationRegistryKey = "measures.CORRELATION_MEASURES";

}  // namespace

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
  // Iterates over a temporary (name, value) tuple, which lets `name, value = record` work; the
  // iterator keeps the tuple alive.
  cls.def("__iter__", [](const config::py::NamedValueRecord<config::py::NamedValueKind::kMeasure>& self) {
    return nb::iter(nb::make_tuple(self.name, self.value));
  });
  return cls;
}

nb::object drift_measure_type() { return common::py::held_object(kDriftMeasureKey); }

nb::object measure_type() { return common::py::held_object(kMeasureKey); }

// Borrowing shares the held list instead of copying it, so appending to the result extends the
// registry itself.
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

// Reads both attributes immediately, so the class and the list must already be set on the module.
void keep_measures_module(nb::handle module) {
  common::py::hold_object(kMeasureKey, module.attr("Measure"));
  common::py::hold_object(kCorrelationRegistryKey, module.attr("CORRELATION_MEASURES"));
}

}  // namespace pellar::core::measures::py
