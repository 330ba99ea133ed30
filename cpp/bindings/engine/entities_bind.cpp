#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings {

void bind_engine_entities_scanner(nb::module_& entities);
void bind_engine_entities_test_config(nb::module_& entities);
void bind_engine_entities_rca_config(nb::module_& entities);
void bind_engine_entities_results(nb::module_& entities);

// The package `engine.entities`: its records' validation error, then one binder per
// subpackage (bindings/engine/entities/<subpackage>_bind.cpp).
void bind_engine_entities(nb::module_& engine) {
  nb::module_ entities = def_submodule(engine, "entities");
  nb::object error = new_exception(entities, "pellar_navlet.engine.entities.ValidationError",
                                   "A record could not be built; `errors` lists each failing field with its message.",
                                   PyExc_ValueError);
  common::py::register_python_error_type(common::ErrorKind::kRecordValidationError, error);
  bind_engine_entities_scanner(entities);
  bind_engine_entities_test_config(entities);
  bind_engine_entities_rca_config(entities);
  bind_engine_entities_results(entities);
}

}  // namespace pellar::bindings
