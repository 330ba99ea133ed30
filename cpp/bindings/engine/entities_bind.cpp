/*
 * Assembles the entities package by creating its validation error and then calling one binder per
 * subpackage. The binders are declared here by hand and defined in their own translation units, so
 * a new subpackage needs a declaration and a call.
 */
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings::engine_entities_scanner_bind {
// The namespace and signature must match the definition exactly; a mismatch compiles and then
// fails at link time.
void bind_engine_entities_scanner(nb::module_& entities);
}  // namespace pellar::bindings::engine_entities_scanner_bind

namespace pellar::bindings::engine_entities_test_config_bind {
void bind_engine_entities_test_config(nb::module_& entities);
}  // namespace pellar::bindings::engine_entities_test_config_bind

namespace pellar::bindings::engine_entities_rca_config_bind {
void bind_engine_entities_rca_config(nb::module_& entities);
}  // namespace pellar::bindings::engine_entities_rca_config_bind

namespace pellar::bindings::engine_entities_results_bind {
void bind_engine_entities_results(nb::module_& entities);
}  // namespace pellar::bindings::engine_entities_results_bind

namespace pellar::bindings::engine_entities_bind {

// The package `engine.entities`: its records' validation error, then one binder per
// subpackage (bindings/engine/entities/<subpackage>_bind.cpp).
void bind_engine_entities(nb::module_& engine) {
  nb::module_ entities = def_submodule(engine, "entities");
  // Created and tied to its error kind before any binder runs, so the type is in place for
  // whatever they do. It derives from ValueError, so `except ValueError` catches it too.
  nb::object error = new_exception(entities, "pellar_navlet.engine.entities.ValidationError",
                                   "A record could not be built; `errors` lists each failing field with its message.",
                                   PyExc_ValueError);
  common::py::register_python_error_type(common::ErrorKind::kRecordValidationError, error);
  engine_entities_scanner_bind::bind_engine_entities_scanner(entities);
  engine_entities_test_config_bind::bind_engine_entities_test_config(entities);
  engine_entities_rca_config_bind::bind_engine_entities_rca_config(entities);
  engine_entities_results_bind::bind_engine_entities_results(entities);
}

}  // namespace pellar::bindings::engine_entities_bind
