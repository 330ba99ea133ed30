#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// Python values taken and answered as they are, whose nanobind signature names the type a
// caller is told to pass or to expect (nanobind writes a plain `nb::object` as `object`).

inline bool accepts_any_value(PyObject*) { return true; }

/// A real number (shown as `float`; with `.none()`, `float | None`), held as given.
class FloatObject : public nb::object {
  NB_OBJECT_DEFAULT(FloatObject, nb::object, "float", accepts_any_value)
};

/// A scan's result record (`pellar_navlet.core.snapshots.snapshots.ScanResult`).
class ScanResultObject : public nb::object {
  NB_OBJECT_DEFAULT(ScanResultObject, nb::object, "pellar_navlet.core.snapshots.snapshots.ScanResult",
                    accepts_any_value)
};

}  // namespace pellar::core::snapshots::py
