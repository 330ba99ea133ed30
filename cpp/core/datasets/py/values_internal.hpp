#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "common/py/text_codec.hpp"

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

/// Numbers for labels, equal labels (as a dictionary finds them) sharing one: the form in
/// which the native kind lists compare names.
class LabelNumbers {
 public:
  std::vector<std::int64_t> of(nb::handle labels) {
    std::vector<std::int64_t> out;
    for (nb::handle label : labels) {
      nb::object number = numbers_.attr("setdefault")(label, nb::int_(nb::len(numbers_)));
      out.push_back(nb::cast<std::int64_t>(number));
    }
    return out;
  }

 private:
  nb::dict numbers_;
};

/// The items of `sequence` at `positions`, in that order.
template <typename Position>
nb::list picked(nb::handle sequence, const std::vector<Position>& positions) {
  nb::list out;
  for (Position position : positions) out.append(sequence[nb::int_(position)]);
  return out;
}

}  // namespace pellar::core::datasets::py
