#pragma once

#include <Python.h>

#include <type_traits>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Python objects made where memory may run out. nanobind's `make_tuple`, `float_(double)`
// and the method call of a literal name (`value.attr("add")(x)`) use the object they asked
// Python for without looking whether it came: when the allocation fails just there, the
// process ends on a null pointer. So do its empty `nb::dict()` and `nb::list()`, and its
// dispatch of a method taking `*args` or `**kwargs`; its `nb::getattr(object, "name",
// default)` makes the name's text where a failure ends the process (`nb::str("name")`
// passed instead is made by the caller). These forms raise the MemoryError instead.

namespace detail {
// An item of a new tuple: a Python object borrowed, a native value converted (its failure
// raised before the tuple is made).
template <typename Item>
nb::object tuple_item(const Item& item) {
  if constexpr (std::is_base_of_v<nb::handle, Item>) {
    return nb::borrow(nb::handle(item));
  } else {
    return nb::cast(item);
  }
}
}  // namespace detail

/// The tuple of `items` (Python objects borrowed, native values converted), as
/// `nb::make_tuple` makes it.
template <typename... Items>
nb::tuple tuple_of(const Items&... items) {
  nb::object converted[] = {detail::tuple_item(items)..., nb::object()};
  PyObject* made = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Items)));
  if (made == nullptr) throw nb::python_error();
  nb::tuple tuple = nb::steal<nb::tuple>(made);
  for (Py_ssize_t position = 0; position < static_cast<Py_ssize_t>(sizeof...(Items)); ++position) {
    PyTuple_SET_ITEM(made, position, converted[position].release().ptr());
  }
  return tuple;
}

/// The Python float of `value`.
inline nb::float_ float_of(double value) {
  PyObject* made = PyFloat_FromDouble(value);
  if (made == nullptr) throw nb::python_error();
  return nb::steal<nb::float_>(made);
}

/// A new empty dict (nanobind's `nb::dict()` keeps the null it gets when memory runs out).
inline nb::dict new_dict() {
  PyObject* made = PyDict_New();
  if (made == nullptr) throw nb::python_error();
  return nb::steal<nb::dict>(made);
}

/// A new empty list (as `new_dict`, for `nb::list()`).
inline nb::list new_list() {
  PyObject* made = PyList_New(0);
  if (made == nullptr) throw nb::python_error();
  return nb::steal<nb::list>(made);
}

/// A new empty set (as `new_dict`, for `nb::set()`).
inline nb::set new_set() {
  PyObject* made = PySet_New(nullptr);
  if (made == nullptr) throw nb::python_error();
  return nb::steal<nb::set>(made);
}

/// `callable(*arguments, **keywords)`: nanobind's call with named arguments makes the
/// names' texts and their tuple without looking whether they came.
inline nb::object call_with(nb::handle callable, nb::handle arguments, nb::handle keywords) {
  PyObject* result = PyObject_Call(callable.ptr(), arguments.ptr(), keywords.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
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
