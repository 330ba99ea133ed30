#include <nanobind/stl/shared_ptr.h>

#include "bindings/nb_common.hpp"
#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"

namespace pellar::bindings {
namespace {

using engine::implementations::db::py::SQLiteStorageTestLogs;

void bind_db(nb::module_& engine, nb::module_& db) {
  nb::class_<SQLiteStorageTestLogs> storage(db, "SQLiteStorageTestLogs",
                                            "Test logs kept in table test_logs of the engine database.");
  storage.def(nb::init<std::shared_ptr<engine::db::Session>>(), "db_session"_a.none() = nb::none())
      .def_prop_ro("db_session", &SQLiteStorageTestLogs::db_session)
      .def("store", &SQLiteStorageTestLogs::store, "test_results"_a, "Store test results as test logs.")
      .def("get", &SQLiteStorageTestLogs::get, "args"_a, "kwargs"_a, "The stored test logs matching named filters.");
  storage.attr("operator_map") = SQLiteStorageTestLogs::operator_map();
  set_public_module(storage, "pellar_navlet.engine.implementations.db");
  // The store implements the contract of engine.interfaces.db.
  engine.attr("interfaces").attr("db").attr("StorageTestLogs").attr("register")(storage);
}

}  // namespace

void bind_engine_implementations(nb::module_& engine) {
  nb::module_ implementations = def_submodule(engine, "implementations");
  nb::module_ db = def_submodule(implementations, "db");
  bind_db(engine, db);
}

}  // namespace pellar::bindings
