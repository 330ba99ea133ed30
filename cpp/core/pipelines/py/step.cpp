/*
 * Gives steps their shared behaviour: the concrete-class check, a text form that shows the runtime
 * class name, and a state held in the instance dictionary.
 */
#include "core/pipelines/py/step.hpp"

#include "common/py/abstract_members.hpp"
#include "core/pipelines/py/native_fields.hpp"

namespace pellar::core::pipelines::py {

void Step::execute(nb::object, nb::object) {}

void Step::check_concrete(nb::handle self) { common::py::ensure_concrete(self); }

nb::str Step::text(nb::handle self) {
  return nb::str("<Step: {}>").format(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("__name__"));
}

nb::dict Step::get_state(nb::handle self) {
  PyObject** dict = _PyObject_GetDictPtr(self.ptr());
  // An object without a dictionary, or whose dictionary is not created yet, has an empty state.
  if (dict == nullptr || *dict == nullptr) return nb::dict();
  nb::dict copy = nb::steal<nb::dict>(PyDict_Copy(*dict));
  if (!copy.is_valid()) throw nb::python_error();
  return copy;
}

void Step::set_state(nb::handle self, nb::dict state) { restore_instance_dict(self, state); }

}  // namespace pellar::core::pipelines::py
