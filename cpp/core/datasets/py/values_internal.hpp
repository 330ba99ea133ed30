#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/label_numbers.hpp"

namespace pellar::core::datasets::py {

// Small questions the datasets' native members ask of Python values.

/// `a == b` by Python's equality.
inline bool same(nb::handle a, nb::handle b) {
  const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

/// `str(value)` as UTF-8 text.
using common::py::text_of;

/// Whether `text` is the empty text (a condition meaning all rows).
inline bool is_empty_text(nb::handle text) { return nb::isinstance<nb::str>(text) && nb::len(text) == 0; }

}  // namespace pellar::core::datasets::py
