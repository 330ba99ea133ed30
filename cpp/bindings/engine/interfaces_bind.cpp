#include "bindings/nb_common.hpp"
#include "engine/interfaces/db/py/storage_test_logs.hpp"

namespace pellar::bindings {

void bind_engine_interfaces(nb::module_& engine) {
  nb::module_ interfaces = def_submodule(engine, "interfaces");
  nb::module_ db = def_submodule(interfaces, "db");
  db.attr("StorageTestLogs") = engine::interfaces::db::py::make_storage_test_logs("pellar_navlet.engine.interfaces.db");
}

}  // namespace pellar::bindings
