#include <nanobind/stl/shared_ptr.h>

#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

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

void bind_scan_results(nb::module_& m) {
  using engine::implementations::scanner::py::CodeScannerResult;
  using engine::implementations::scanner::py::StateKind;
  using R = CodeScannerResult;
  nb::class_<R, engine::interfaces::py::AbstractCodeScannerResult> cls(
      m, "CodeScannerResult", nb::type_slots(common::py::gc_slots<R>),
      "The states one scan recorded, keyed by object and call-context stack, with the scan's error and imports.");
  auto by_kind = [](StateKind kind) {
    return [kind](const R& self, nb::handle name, nb::handle line) { return self.get_state_by_name(kind, name, line); };
  };
  auto names_of = [](StateKind kind) { return [kind](const R& self) { return self.list_names(kind); }; };
  auto states_of = [](StateKind kind) { return [kind](const R& self) { return self.states_of(kind); }; };
  auto best_of = [](StateKind kind) {
    return [kind](const R& self, nb::handle id, nb::handle stack) { return self.get_best_state(id, stack, &kind); };
  };
  cls.def(nb::init<>())
      .def_prop_rw("scan_errors", &R::scan_errors, &R::set_scan_errors)
      .def_prop_ro("values", &R::values)
      .def("__len__", &R::size)
      .def("add_result", &R::add_result, "state"_a, "Stores a state, or adds its names to the state stored under its key.")
      .def("get_state_by_object_id", &R::get_state_by_object_id, "object_id"_a)
      .def("get_state_by_id_and_func_stack", &R::get_state_by_id_and_func_stack, "object_id"_a, "func_stack"_a)
      .def("get_states_by_object_id", &R::get_states_by_object_id, "object_id"_a)
      .def("get_dataframe_state_by_object_id",
           [](const R& self, nb::handle id) { return self.first_of_kind_by_object_id(id, StateKind::kData); },
           "object_id"_a)
      .def("get_model_state_by_object_id",
           [](const R& self, nb::handle id) { return self.first_of_kind_by_object_id(id, StateKind::kModel); },
           "object_id"_a)
      .def("get_best_state_by_id_and_func_stack",
           [](const R& self, nb::handle id, nb::handle stack) { return self.get_best_state(id, stack, nullptr); },
           "object_id"_a, "func_stack"_a)
      .def("get_dataframe_by_id_and_func_stack", best_of(StateKind::kData), "object_id"_a, "func_stack"_a)
      .def("get_agent_by_id_and_func_stack", best_of(StateKind::kAgent), "object_id"_a, "func_stack"_a)
      .def("get_model_state", by_kind(StateKind::kModel), "name"_a, "line_number"_a.none() = nb::none())
      .def("get_dataframe_state", by_kind(StateKind::kData), "name"_a, "line_number"_a.none() = nb::none())
      .def("get_agent_state", by_kind(StateKind::kAgent), "name"_a, "line_number"_a.none() = nb::none())
      .def("list_dataframes", names_of(StateKind::kData))
      .def("list_models", names_of(StateKind::kModel))
      .def("list_agents", names_of(StateKind::kAgent))
      .def("get_models", states_of(StateKind::kModel))
      .def("get_dataframes", states_of(StateKind::kData))
      .def("get_agent_states", states_of(StateKind::kAgent))
      .def("get_unstructured_states", states_of(StateKind::kUnstructured))
      .def("get_last_state_from_func_name", &R::get_last_state_from_func_name, "func_name"_a)
      .def("clear", &R::clear_states, "Removes every state; the scan error and imports stay.")
      .def("remove_invalid_modelstates", &R::remove_invalid_modelstates)
      .def("create_full_lineage_graph", &R::create_full_lineage_graph, "graph_format"_a = "dot")
      .def("remove_nameless_states", &R::remove_nameless_states)
      .def("get_or_add_state_from_dataframe", &R::get_or_add_state_from_dataframe, "dataframe"_a, "line_number"_a.none())
      .def("get_validation_dfstate", &R::get_validation_dfstate, "state"_a)
      .def("get_shortest_path", &R::get_shortest_path, "parent_node"_a, "child_node"_a)
      .def("get_parent_or_existing_state", &R::get_parent_or_existing_state, "value"_a.none(), "func_stack"_a)
      .def("clean_up_loop_vars", &R::clean_up_loop_vars, "loop_vars"_a.none())
      .def_prop_ro("candidate_test_states",
                   [](nb::handle self) { return nb::inst_ptr<R>(self)->candidate_test_states(self, false); })
      .def_prop_ro("debug_candidate_test_states",
                   [](nb::handle self) { return nb::inst_ptr<R>(self)->candidate_test_states(self, true); });
  set_public_module(cls, "pellar_navlet.engine.implementations.scanner.scan_results");
}

}  // namespace

void bind_engine_implementations(nb::module_& engine) {
  nb::module_ implementations = def_submodule(engine, "implementations");
  nb::module_ db = def_submodule(implementations, "db");
  bind_db(engine, db);
  nb::module_ scanner = def_submodule(implementations, "scanner");
  nb::module_ scan_results = def_submodule(scanner, "scan_results");
  bind_scan_results(scan_results);
}

}  // namespace pellar::bindings
