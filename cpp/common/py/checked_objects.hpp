#pragma once

#include <Python.h>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Python objects made where memory may run out. nanobind's `make_tuple`, `float_(double)`
// and the method call of a literal name (`value.attr("add")(x)`) use the object they asked
// Python for without looking whether it came: when the allocation fails just there, the
// process ends on a null pointer. These forms raise the MemoryError instead.

/// The tuple of `items` (each borrowed).
template <typename... Items>
nb::tuple tuple_of(const Items&... items) {
  PyObject* made = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Items)));
  if (made == nullptr) throw nb::python_error();
  nb::tuple tuple = nb::steal<nb::tuple>(made);
  Py_ssize_t position = 0;
  ((PyTuple_SET_ITEM(made, position++, nb::handle(items).inc_ref().ptr())), ...);
  return tuple;
}

/// The Python float of `value`.
inline nb::float_ float_of(double value) {
  PyObject* made = PyFloat_FromDouble(value);
  if (made == nullptr) throw nb::python_error();
  return nb::steal<nb::float_>(made);
}

/// `target.add(value)`: a set's own insertion, any other object's `add` method.
inline void add_to(nb::handle target, nb::handle value) {
  if (PyAnySet_Check(target.ptr())) {
    if (PySet_Add(target.ptr(), value.ptr()) != 0) throw nb::python_error();
    return;
  }
  target.attr(nb::str("add"))(value);
}

}  // namespace pellar::common::py
