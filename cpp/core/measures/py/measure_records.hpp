#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::measures::py {

// The frozen records that measures return, (name, value): `DriftMeasure` for drift and
// concept-drift measures, `Measure` (also an ordered pair) for correlation measures. The
// classes live in the native modules' namespaces and are read from there on each call.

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

}  // namespace pellar::core::measures::py
