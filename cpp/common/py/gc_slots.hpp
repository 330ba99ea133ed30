#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Garbage-collector support for native classes that hold Python objects. A class `T`
// provides `int traverse(visitproc visit, void* arg) const` (visiting every Python object
// it holds) and `void clear()` (dropping them); binding it with
// `nb::type_slots(gc_slots<T>)` lets the collector see and break cycles through it.

/// Visits each handle; the Py_VISIT contract in a variadic form.
template <typename... Handles>
int visit_all(visitproc visit, void* arg, const Handles&... handles) {
  int result = 0;
  ((result = result != 0 ? result : (handles.ptr() != nullptr ? visit(handles.ptr(), arg) : 0)), ...);
  return result;
}

template <typename T>
int gc_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  return nb::inst_ptr<T>(self)->traverse(visit, arg);
}

template <typename T>
int gc_clear(PyObject* self) {
  if (nb::inst_ready(self)) nb::inst_ptr<T>(self)->clear();
  return 0;
}

template <typename T>
inline PyType_Slot gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&gc_traverse<T>)},
    {Py_tp_clear, reinterpret_cast<void*>(&gc_clear<T>)},
    {0, nullptr},
};

}  // namespace pellar::common::py
