/*
 * Replaces non-finite floats by None in one recursive walk, where getting the same object back
 * from a nested call means that nothing in it changed.
 */
#include "common/py/json_ready.hpp"

#include <cmath>

namespace pellar::common::py {
namespace {

// Nesting deeper than this is left as it is (and fails later in the JSON encoder itself).
constexpr int kMaxDepth = 200;

nb::object ready(nb::handle value, int depth) {
  PyObject* object = value.ptr();
  if (PyFloat_Check(object)) {
    return std::isfinite(PyFloat_AS_DOUBLE(object)) ? nb::borrow(value) : nb::none();
  }
  // Floats were handled above, so one at the limit is still converted. The limit also ends the
  // descent into a list that contains itself.
  if (depth >= kMaxDepth) return nb::borrow(value);
  if (PyDict_Check(object)) {
    nb::dict copy;
    bool changed = false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(object, &position, &key, &item)) {
      nb::object converted = ready(nb::handle(item), depth + 1);
      // In `{"a": [nan], "b": [2.0]}` the list under "a" comes back as a new object, so the dict
      // is copied too, while "b" keeps its own list.
      changed = changed || converted.ptr() != item;
      copy[nb::handle(key)] = converted;
    }
    return changed ? nb::object(copy) : nb::borrow(value);
  }
  if (PyList_Check(object) || PyTuple_Check(object)) {
    nb::list copy;
    bool changed = false;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(object, i);
      nb::object converted = ready(nb::handle(item), depth + 1);
      changed = changed || converted.ptr() != item;
      copy.append(converted);
    }
    if (!changed) return nb::borrow(value);
    return PyTuple_Check(object) ? nb::object(nb::tuple(copy)) : nb::object(copy);
  }
  return nb::borrow(value);
}

}  // namespace

nb::object json_ready(nb::handle value) { return ready(value, 0); }

}  // namespace pellar::common::py
