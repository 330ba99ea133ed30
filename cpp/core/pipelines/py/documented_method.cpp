/*
 * Calls and `__signature__` go to the wrapped native function, while `__name__` comes from the
 * stored text and binding from `method_for`.
 */
#include "core/pipelines/py/documented_method.hpp"

#include "common/py/method_binding.hpp"

namespace pellar::core::pipelines::py {

nb::object DocumentedMethod::get(nb::handle self, nb::handle instance, nb::handle) {
  return common::py::method_for(self, instance);
}

nb::object DocumentedMethod::call(nb::args args, nb::kwargs kwargs) const { return function(*args, **kwargs); }

nb::object DocumentedMethod::getattr(nb::str attribute) const {
  const std::string wanted = nb::cast<std::string>(attribute);
  if (wanted == "__name__") return nb::str(name.c_str());
  if (wanted == "__signature__") return function.attr("__signature__");
  // The attribute object itself becomes the exception's argument, and `python_error` then takes
  // over the pending error, so Python's `hasattr` answers False.
  PyErr_SetObject(PyExc_AttributeError, attribute.ptr());
  throw nb::python_error();
}

}  // namespace pellar::core::pipelines::py
