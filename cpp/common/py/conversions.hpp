#pragma once

#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {

// Python's own `list(x)`, `tuple(x)`, `dict(x)` and `set(x)` of any iterable (an attribute, a call
// result or a handle), always a new container.

template <class T>
nb::list as_list(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PySequence_List(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::list>(result);
}

template <class T>
nb::tuple as_tuple(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PySequence_Tuple(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::tuple>(result);
}

template <class T>
nb::dict as_dict(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  nb::object result = nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(object);
  return nb::borrow<nb::dict>(result);
}

template <class T>
nb::set as_set(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PySet_New(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::set>(result);
}

/// `list(dict.fromkeys(x))`: the distinct items of an iterable in the order they first appear,
/// where a set's order would follow the process's text hashes and differ between runs.
template <class T>
nb::list distinct_in_order(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  nb::object keys = nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type)).attr("fromkeys")(object);
  return as_list(keys);
}

}  // namespace pellar::common::py

namespace pellar::common::py {

/// `str(x)`, `int(x)` and `float(x)` of any value (an attribute, an item or a handle).
template <class T>
nb::str as_str(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PyObject_Str(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(result);
}

template <class T>
nb::int_ as_int(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PyNumber_Long(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::int_>(result);
}

template <class T>
nb::float_ as_float(T&& source) {
  nb::object object = nb::borrow(nb::handle(std::forward<T>(source)));
  PyObject* result = PyNumber_Float(object.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::float_>(result);
}

}  // namespace pellar::common::py

namespace pellar::common::py {

/// The text Python's `format(value, layout)` writes.
inline std::string format_value(nb::handle value, const char* layout) {
  nb::object text = nb::steal(PyObject_Format(value.ptr(), nb::str(layout).ptr()));
  if (!text.is_valid()) throw nb::python_error();
  return nb::cast<std::string>(text);
}

/// Whether `value` is a truth value: Python's True or False, or NumPy's.
inline bool is_truth_value(nb::handle value) {
  return PyBool_Check(value.ptr()) || nb::isinstance(value, cached_module("numpy").attr("bool_"));
}

/// `bool(x)`; an error of the object's own truth test is raised.
inline bool truth(nb::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace pellar::common::py

namespace pellar::common::py {

/// The value of `name` in a dict, or an invalid handle when the dict has none.
inline nb::object dict_item(nb::handle mapping, const char* name) {
  PyObject* found = PyDict_GetItemString(mapping.ptr(), name);
  return found == nullptr ? nb::object() : nb::borrow(found);
}

}  // namespace pellar::common::py
