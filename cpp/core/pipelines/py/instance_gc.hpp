#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// Garbage-collector slots for a native class with an instance dictionary that also holds
// Python objects in its native part: the collector sees both the dictionary and what
// `T::traverse` visits (nanobind's own slots, replaced by these, cover only the dictionary).

template <typename T>
int dict_and_native_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
  if (!nb::inst_ready(self)) return 0;
  return nb::inst_ptr<T>(self)->traverse(visit, arg);
}

template <typename T>
int dict_and_native_clear(PyObject* self) {
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
  if (nb::inst_ready(self)) nb::inst_ptr<T>(self)->clear();
  return 0;
}

template <typename T>
inline PyType_Slot dict_and_native_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&dict_and_native_traverse<T>)},
    {Py_tp_clear, reinterpret_cast<void*>(&dict_and_native_clear<T>)},
    {0, nullptr},
};

}  // namespace pellar::core::pipelines::py
