/*
 * Holds the garbage-collection hooks of the interpreter base and the two helpers that translate
 * between an empty optional and a missing Python attribute.
 */
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

#include <string>

namespace pellar::engine::anomaly_detection::interpreters::py {

int BaseInterpreter::traverse(visitproc visit, void* arg) const {
  // Py_VISIT returns from this function as soon as the visitor gives a nonzero value.
  if (results) Py_VISIT(results->ptr());
  if (data) Py_VISIT(data->ptr());
  return 0;
}

void BaseInterpreter::clear() {
  results.reset();
  data.reset();
}

std::optional<nb::object> results_of(nb::handle interpreter) {
  PyObject* value = PyObject_GetAttrString(interpreter.ptr(), "results");
  if (value != nullptr) return nb::steal(value);
  // Only a missing attribute counts as absence; other errors reach the caller.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  // The pending error must go, or later Python calls would run with it set.
  PyErr_Clear();
  return std::nullopt;
}

nb::object present_member(const std::optional<nb::object>& member, nb::handle owner, const char* name) {
  if (member) return *member;
  const std::string type_name =
      nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(owner.ptr()))).attr("__name__"));
  throw nb::attribute_error(("'" + type_name + "' object has no attribute '" + name + "'").c_str());
}

}  // namespace pellar::engine::anomaly_detection::interpreters::py
