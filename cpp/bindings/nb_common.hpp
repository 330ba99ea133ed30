#pragma once

// The one header every binder includes: the nanobind umbrella of the Python-facing layer
// (common/py/nb.hpp), the further STL casters the bindings use, and the helpers that give
// bound names their public module paths.
#include "common/py/path_caster.hpp"
#include "common/py/container_casters.hpp"

#include "common/py/import_cache.hpp"
#include "common/py/nb.hpp"

namespace pellar::bindings {

using namespace nb::literals;

/// A submodule of the extension that `import` can reach by its dotted name, so that the
/// public re-export files can write `from pellar_navlet._native.x.y import Name`.
inline nb::module_ def_submodule(nb::module_& parent, const char* name) {
  nb::module_ submodule = parent.def_submodule(name);
  common::py::cached_module("sys").attr("modules")[submodule.attr("__name__")] = submodule;
  return submodule;
}

/// Makes tracebacks, `repr` and pickling show the path users import a class from.
inline void set_public_module(nb::handle cls, const char* public_module) { cls.attr("__module__") = public_module; }

/// A new exception class named by its public dotted path, with its documentation.
inline nb::object new_exception(nb::module_& scope, const char* dotted_name, const char* doc, PyObject* base) {
  // A class's documentation that starts with `Name(*args)` and a `--` line is where Python
  // reads the signature of a class without a Python `__init__` (as its own exceptions' have);
  // the documentation users read is then set to the text alone.
  std::string name(dotted_name);
  const std::string signed_doc = name.substr(name.rfind('.') + 1) + "(*args)\n--\n\n" + doc;
  PyObject* type = PyErr_NewExceptionWithDoc(dotted_name, signed_doc.c_str(), base, nullptr);
  if (type == nullptr) throw nb::python_error();
  nb::object exception = nb::steal(type);
  exception.attr("__doc__") = nb::str(doc);
  scope.attr(name.substr(name.rfind('.') + 1).c_str()) = exception;
  return exception;
}

}  // namespace pellar::bindings
