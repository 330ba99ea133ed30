/*
 * Publishes the engine's abstract interfaces to Python: scanner, tracer, scan result, test
 * recommender, runners, native test and RCA contracts. Each class gets placeholder methods that
 * answer None or an empty list, and declare_abstract then names the ones a subclass must supply.
 * The check happens at construction, where `__init__` calls ensure_concrete before any C++ object
 * exists. bind_engine_interfaces builds the submodule tree and hands each submodule to the binder
 * that fills it. Binders of concrete classes name some of these types as C++ bases, and nanobind
 * needs a base registered first, so this one has to run before them.
 */
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/interfaces/db/py/storage_test_logs.hpp"
#include "engine/interfaces/py/base_test_recommender.hpp"
#include "engine/interfaces/py/contracts.hpp"
#include "engine/interfaces/py/scan_error_record.hpp"
#include "engine/interfaces/py/scan_result_contract.hpp"

namespace pellar::bindings::engine_interfaces_bind {
namespace {

using namespace engine::interfaces::py;
using common::py::gc_slots;

// Module paths that the classes report as their public home. They mirror the tree built in
// bind_engine_interfaces: the tail `scanner.code_scanner` here is the submodule `code_scanner`
// made under `scanner`. Moving a submodule means changing its path here too.
constexpr const char* kCodeScanner = "pellar_navlet.engine.interfaces.scanner.code_scanner";
constexpr const char* kScanResults = "pellar_navlet.engine.interfaces.scanner.scan_results";
constexpr const char* kRunners = "pellar_navlet.engine.interfaces.runners.abstract_runner";
constexpr const char* kTests = "pellar_navlet.engine.interfaces.pellar_tests.base_test";
constexpr const char* kRcaRecommender = "pellar_navlet.engine.interfaces.rca.abstract_rca_recommender";
constexpr const char* kRcaRunner = "pellar_navlet.engine.interfaces.rca.abstract_rca_runner";

/// A stateless contract: its `__init__` refuses a class that still has abstract members.
template <class T>
nb::class_<T> contract(nb::module_& m, const char* name, const char* doc, const char* module) {
  // The class_ object is returned still open, so the caller can add its placeholder methods and
  // must then call declare_abstract, which supplies the names the constructor check looks for.
  nb::class_<T> cls(m, name, doc);
  cls.def("__init__", [](nb::pointer_and_handle<T> self) {
    // The handle refers to the Python instance, so a Python subclass is judged by its own type.
    // The check comes before the placement new: if it throws, no T has been built in the
    // instance's storage and none needs destroying.
    common::py::ensure_concrete(self.h);
    new (self.p) T();
  });
  set_public_module(cls, module);
  return cls;
}

void bind_scanner(nb::module_& code_scanner, nb::module_& scan_results) {
  auto scanner = contract<AbstractCodeScanner>(code_scanner, "AbstractCodeScanner",
                                               "The scan entry point: scans a whole source text.", kCodeScanner);
  // The four handles are self and the three named arguments. Both scope arguments may be omitted
  // or None, but None for `code_str` is refused because it lacks the none() mark. The body matters
  // only when a subclass calls up to it.
  scanner.def(
      "scan_code", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "code_str"_a,
      "scan_globals"_a.none() = nb::none(), "scan_locals"_a.none() = nb::none(),
      "Scans `code_str` and answers the result of this one scan.");
  common::py::declare_abstract(scanner, {"scan_code"});

  auto tracer = contract<AbstractCodeTracer>(code_scanner, "AbstractCodeTracer",
                                             "Runs code in-process under a hook and records its states.", kCodeScanner);
  tracer.def(
      "scan", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "cmd"_a,
      "scan_globals"_a.none() = nb::none(), "scan_locals"_a.none() = nb::none(),
      "Runs `cmd` under the hook and answers the result it recorded.");
  common::py::declare_abstract(tracer, {"scan"});

  // Unlike the scanner and the tracer, this class carries state, the `imports` value, so it cannot
  // use contract<T>. It passes its own type slots, which nanobind takes when the type is created,
  // and repeats the constructor check by hand.
  nb::class_<AbstractCodeScannerResult> result(scan_results, "AbstractCodeScannerResult",
                                               nb::type_slots(gc_slots<AbstractCodeScannerResult>),
                                               "The query interface of the result of one scan.");
  // The parameter count includes self: none1 serves properties and methods without arguments,
  // none2 one argument, none3 two. nanobind compares the count with the argument annotations at
  // compile time, so a new placeholder needs the matching lambda.
  auto none1 = [](nb::handle) { return nb::none(); };
  auto none2 = [](nb::handle, nb::handle) { return nb::none(); };
  auto none3 = [](nb::handle, nb::handle, nb::handle) { return nb::none(); };
  result
      .def("__init__",
           [](nb::pointer_and_handle<AbstractCodeScannerResult> self) {
             common::py::ensure_concrete(self.h);
             new (self.p) AbstractCodeScannerResult();
           })
      .def_prop_ro("values", none1)
      .def_prop_rw("imports", &AbstractCodeScannerResult::imports, &AbstractCodeScannerResult::set_imports)
      .def_prop_ro("scan_errors", none1)
      .def("get_model_state", none3, "name"_a, "line_number"_a.none() = nb::none())
      .def("get_dataframe_state", none3, "name"_a, "line_number"_a.none() = nb::none())
      .def("list_dataframes", none1)
      .def("list_models", none1)
      .def("get_dataframe_state_by_object_id", none2, "object_id"_a)
      .def("get_model_state_by_object_id", none2, "object_id"_a)
      .def("get_models", none1)
      .def("get_dataframes", none1)
      .def("create_full_lineage_graph", none2, "graph_format"_a = "dot")
      .def_prop_ro("candidate_test_states", [](nb::handle) { return nb::list(); })
      .def_prop_ro("debug_candidate_test_states", [](nb::handle) { return nb::list(); })
      .def_prop_ro("training_validation_common_ancestors", &training_validation_common_ancestors);
  // Four members are left out because they work without an override: `imports` is stored, the two
  // candidate lists default to a new empty list, and training_validation_common_ancestors is
  // implemented in C++. A subclass must supply the eleven named here.
  common::py::declare_abstract(
      result, {"values", "scan_errors", "get_model_state", "get_dataframe_state", "list_dataframes", "list_models",
               "get_dataframe_state_by_object_id", "get_model_state_by_object_id", "get_models", "get_dataframes",
               "create_full_lineage_graph"});
  set_public_module(result, kScanResults);

  nb::module_ typing = common::py::cached_module("typing");
  nb::handle text(&PyUnicode_Type);
  nb::object optional = typing.attr("Optional");
  // Field types for the functional form of TypedDict. Optional only lets the value be None; all
  // five keys are still required, since the call does not pass `total=False`. A record without a
  // filename thus carries `"filename": None` instead of dropping the key.
  nb::dict fields;
  fields["type"] = text;
  fields["message"] = text;
  fields["filename"] = optional[text];
  fields["line_number"] = optional[nb::handle(&PyLong_Type)];
  fields["traceback"] = optional[text];
  nb::object record = typing.attr("TypedDict")("ScanExceptionDict", fields);
  // The functional form of TypedDict takes its module from the calling Python frame, which during
  // binding is whatever code triggered the import, so the public path is set explicitly.
  record.attr("__module__") = kScanResults;
  record.attr("__doc__") = "The error that escaped the scanned code and ended it.";
  scan_results.attr("ScanExceptionDict") = record;
  scan_results.def("exception_to_json", &exception_to_json, "exc"_a, "is_user_code_frame"_a.none(),
                   "The scan error record of `exc`, naming the user's frame that the failure came from.");
}

void bind_recommender(nb::module_& m) {
  nb::class_<BaseTestRecommender> cls(m, "BaseTestRecommender", nb::type_slots(gc_slots<BaseTestRecommender>),
                                      "The common base of the test recommenders.");
  // Written out instead of using contract<T> because the constructor takes arguments. The pool has
  // no default but may be None, and the logger may be omitted. As in contract<T>, the abstract
  // check precedes construction, so a refused class leaves both references with the lambda's
  // parameters, which release them.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<BaseTestRecommender> self, nb::object pool, nb::object logger) {
           common::py::ensure_concrete(self.h);
           new (self.p) BaseTestRecommender(std::move(pool), std::move(logger));
         },
         "test_pool_config"_a.none(), "logger"_a.none() = nb::none())
      .def_rw("logger", &BaseTestRecommender::logger)
      .def_rw("test_pool_config", &BaseTestRecommender::test_pool_config)
      .def(
          "recommend", [](nb::handle, nb::handle, nb::handle) { return nb::list(); }, "state"_a,
          "target_state"_a.none() = nb::none(), "The tests recommended for `state`.");
  // Declares `input_state_type: type` without giving it a value, so reading it on the base alone
  // finds no attribute. Concrete recommenders set the value on their own class.
  cls.attr("__annotations__") = nb::dict();
  cls.attr("__annotations__")["input_state_type"] = nb::handle(&PyType_Type);
  common::py::declare_abstract(cls, {"recommend"});
  set_public_module(cls, engine::interfaces::py::kBaseTestRecommenderModule);
}

void bind_runners(nb::module_& m) {
  auto plain = contract<AbstractRunner>(m, "AbstractRunner", "A runner that holds everything it needs.", kRunners);
  plain.def("run", [](nb::handle) { return nb::none(); }, "Runs the test and answers its result.");
  common::py::declare_abstract(plain, {"run"});
  // This contract differs from AbstractRunner in its call: there `run` takes nothing, while here
  // it takes the test configuration plus an optional line number and log storage. A concrete
  // runner should keep these argument names, since callers may pass them by keyword.
  auto aware = contract<ContextAwareAbstractRunner>(
      m, "ContextAwareAbstractRunner", "A runner given the context of one scan when it was built.", kRunners);
  aware.def(
      "run", [](nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "test_config"_a,
      "line_no"_a.none() = nb::none(), "logs_storage"_a.none() = nb::none(),
      "Runs one test configuration against the scan's states and answers its result.");
  common::py::declare_abstract(aware, {"run"});
}

void bind_tests(nb::module_& m) {
  auto test = contract<PellarV2Test>(m, "PellarV2Test", "A named native test, called with named arguments.", kTests);
  // Taking only keyword arguments lets every test choose its own parameters under one contract. A
  // positional argument to this placeholder raises TypeError.
  test.def(
      "__call__", [](nb::handle, nb::kwargs) { return nb::none(); },
      "Runs the test; answers (segments, issues, issue summary).");
  // An annotation only, `name: str`. Each native test sets the value on its class, and the test
  // registry uses that value as its key.
  test.attr("__annotations__") = nb::dict();
  test.attr("__annotations__")["name"] = nb::handle(&PyUnicode_Type);
  common::py::declare_abstract(test, {"__call__"});
}

void bind_rca(nb::module_& recommender_module, nb::module_& runner_module) {
  auto recommender =
      contract<AbstractRCARecommender>(recommender_module, "AbstractRCARecommender",
                                       "Chooses the RCA configuration for a finished test result.", kRcaRecommender);
  recommender.def(
      "recommend", [](nb::handle, nb::handle) { return nb::none(); }, "test_config"_a,
      "The RCA configuration for the result `test_config`, or None.");
  common::py::declare_abstract(recommender, {"recommend"});
  auto runner = contract<AbstractRCARunner>(runner_module, "AbstractRCARunner",
                                            "Runs an RCA configuration along a scan's lineage.", kRcaRunner);
  // `run` belongs to the class, so the first handle is named `cls` instead of being an instance.
  // The other four are the real arguments, of which only `logs_storage` may be left out.
  common::py::def_class_operation(
      runner, "run", [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); }, "cls"_a,
      "rca_config"_a, "test_context"_a, "code_scanner_result"_a, "logs_storage"_a.none() = nb::none());
  common::py::declare_abstract(runner, {"run"});
}

}  // namespace

void bind_engine_interfaces(nb::module_& engine) {
  nb::module_ interfaces = def_submodule(engine, "interfaces");
  nb::module_ db = def_submodule(interfaces, "db");
  nb::module_ storage_test_logs = def_submodule(db, "storage_test_logs");
  // This class is produced by a factory instead of a nb::class_, and receives its public module
  // path as an argument. The next statement puts the same class object on `db`, so both import
  // paths give one identity for isinstance checks.
  storage_test_logs.attr("StorageTestLogs") =
      engine::interfaces::db::py::make_storage_test_logs("pellar_navlet.engine.interfaces.db.storage_test_logs");
  db.attr("StorageTestLogs") = storage_test_logs.attr("StorageTestLogs");
  nb::module_ scanner = def_submodule(interfaces, "scanner");
  nb::module_ code_scanner = def_submodule(scanner, "code_scanner");
  nb::module_ scan_results = def_submodule(scanner, "scan_results");
  bind_scanner(code_scanner, scan_results);
  nb::module_ recommenders = def_submodule(interfaces, "test_recommenders");
  nb::module_ base_recommender = def_submodule(recommenders, "base_test_recommender");
  bind_recommender(base_recommender);
  nb::module_ runners = def_submodule(interfaces, "runners");
  nb::module_ abstract_runner = def_submodule(runners, "abstract_runner");
  bind_runners(abstract_runner);
  nb::module_ tests = def_submodule(interfaces, "pellar_tests");
  nb::module_ base_test = def_submodule(tests, "base_test");
  bind_tests(base_test);
  nb::module_ rca = def_submodule(interfaces, "rca");
  nb::module_ rca_recommender = def_submodule(rca, "abstract_rca_recommender");
  nb::module_ rca_runner = def_submodule(rca, "abstract_rca_runner");
  bind_rca(rca_recommender, rca_runner);
}

}  // namespace pellar::bindings::engine_interfaces_bind
