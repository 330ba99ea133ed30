#pragma once

// The nanobind headers that the Python-facing layer uses, in one place.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

namespace pellar {
namespace nb = nanobind;

namespace common::py {
/// `value in sequence`, with Python's equality.
inline bool sequence_contains(nb::handle sequence, nb::handle value) {
  const int found = PySequence_Contains(sequence.ptr(), value.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

/// `str(value)`, whatever the value's kind (a plain `nb::str(...)` of an attribute
/// accessor or of an object would only borrow it).
inline nb::str to_str(nb::handle value) { return nb::str(value); }
}  // namespace common::py
}  // namespace pellar
