/*
 * Chooses a state kind by testing a user value against a factory's ordered registry, then hands
 * the fields to `create_state`. The registry is a Python dict read from the factory class on each
 * call, so registration and lookup share it without a copy here. Both `create_state_for` overloads
 * end in the same search, and the entry points at the end only bind a factory class to its spec.
 */
#include "engine/entities/scanner/py/state_factory.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/logging.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

nb::dict registry_of(nb::handle factory) {
  // The lookup gives a new reference, hence the steal; a null result leaves a Python error set,
  // which the throw carries on.
  nb::object registry = nb::steal(PyObject_GetAttr(factory.ptr(), common::py::interned_name("registry")));
  if (!registry.is_valid()) throw nb::python_error();
  return nb::borrow<nb::dict>(registry);
}

using common::py::text_of;

}  // namespace

nb::list registered_types(nb::handle factory) { return common::py::as_list(registry_of(factory).keys()); }

nb::object register_kind(nb::handle factory, const FactorySpec& spec, nb::handle atype, nb::handle kind) {
  nb::dict registry = registry_of(factory);
  if (registry.contains(atype)) {
    // The warning does not stop the registration: the new kind still replaces the old one.
    common::py::Logger(spec.logger_name)
        .warning("Registered class for " + text_of(atype) + " already exists. Replacing it with " + text_of(kind));
  }
  // A present type keeps its place in the order; a new one goes to the end.
  registry[atype] = kind;
  return nb::borrow(kind);
}

bool in_registry(nb::handle factory, nb::handle value) {
  PyObject* registry = registry_of(factory).ptr();
  Py_ssize_t position = 0;
  PyObject* type = nullptr;
  PyObject* kind = nullptr;
  while (PyDict_Next(registry, &position, &type, &kind)) {
    // The check gives 1, 0 or, when it raised, -1; an error must not pass for "no match".
    int result = PyObject_IsInstance(value.ptr(), type);
    if (result < 0) throw nb::python_error();
    if (result == 1) return true;
  }
  return false;
}

nb::object create_state_for(nb::handle factory, const FactorySpec& spec, nb::handle fields) {
  // Fields that are not a dict fail with the same `KeyError` as a dict without `value`.
  if (!PyDict_Check(fields.ptr())) {
    PyErr_SetString(PyExc_KeyError, "value");
    throw nb::python_error();
  }
  return create_state_for(factory, spec, FieldSource(fields));
}

nb::object create_state_for(nb::handle factory, const FactorySpec& spec, const FieldSource& fields) {
  nb::handle value = fields.find(common::py::interned_name("value"));
  if (!value.is_valid()) {
    // An error already pending from the lookup is kept; `KeyError` is set only when the field was
    // simply absent.
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_KeyError, "value");
    throw nb::python_error();
  }
  // An own reference keeps the value alive through the instance checks, which can run Python code.
  nb::object user_value = nb::borrow(value);
  // The first registered type the value is an instance of, in the registry's order.
  nb::dict registry = registry_of(factory);
  Py_ssize_t position = 0;
  PyObject* type = nullptr;
  PyObject* kind = nullptr;
  // First match wins: with a base type registered before its subclass, a subclass value gets the
  // base type's kind.
  while (PyDict_Next(registry.ptr(), &position, &type, &kind)) {
    int result = PyObject_IsInstance(user_value.ptr(), type);
    if (result < 0) throw nb::python_error();
    if (result == 1) {
      nb::object chosen = nb::borrow(kind);  // the registry may change while the state is built
      return create_state(chosen, fields);
    }
  }
  common::py::Logger(spec.logger_name)
      .warning(spec.missing_prefix + text_of(user_value.type()) + " does not exist in the registry");
  return nb::none();
}

nb::object create_datastate(nb::handle fields) {
  return create_state_for(nb::type<DataStateFactory>(), kDataStateFactory, fields);
}

// Goes straight to the search, without the dict check of the handle overload.
nb::object create_datastate(const FieldSource& fields) {
  return create_state_for(nb::type<DataStateFactory>(), kDataStateFactory, fields);
}

nb::object create_agentstate(nb::handle fields) {
  return create_state_for(nb::type<AgentStateFactory>(), kAgentStateFactory, fields);
}

}  // namespace pellar::engine::entities::scanner::py
