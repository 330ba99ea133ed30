#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::measures::py {

// The frozen records that measures return, (name, value): `DriftMeasure` for drift and
// concept-drift measures, `Measure` (also an ordered pair) for correlation measures. The
// classes and the registries the measures modules make when they are bound are kept here,
// so that native code reaches them without looking them up in the modules.

inline constexpr const char* kDriftMeasuresModule = "pellar_navlet._native.core.measures.drift_measures";
inline constexpr const char* kMeasuresModule = "pellar_navlet._native.core.measures.measures";
inline constexpr const char* kDriftMeasuresPublic = "pellar_navlet.core.measures.drift_measures";
inline constexpr const char* kMeasuresPublic = "pellar_navlet.core.measures.measures";

/// Bind the record classes in `scope` (once, when the modules load).
nb::object bind_drift_measure_class(nb::handle scope);
nb::object bind_measure_class(nb::handle scope);

/// The classes stored in the native modules.
nb::object drift_measure_type();
nb::object measure_type();

/// The registries users extend in place (`DRIFT_MEASURES`, `CONCEPT_DRIFT_MEASURES`,
/// `CORRELATION_MEASURES`), in declaration order.
nb::list drift_measures_registry();
nb::list concept_drift_measures_registry();
nb::list correlation_measures_registry();

/// Keeps the classes and registries of the two native modules once they are filled.
void keep_drift_measures_module(nb::handle module);
void keep_measures_module(nb::handle module);

}  // namespace pellar::core::measures::py
