/*
 * Binds the RCA walk along a script's lineage: the helper functions that choose parents and
 * transitions, three exception types, the function that runs one node's test, and the runner
 * class. Arguments mostly pass straight to the C++ functions; the exceptions are the lineage
 * option, which is converted first, and the class argument of `run`, which is dropped.
 * bind_engine_rca_runner also creates `engine.implementations`, which the binders of tests,
 * recommenders, runners and the RCA pool look up, so it must exist before they run.
 */
#include "bindings/nb_common.hpp"
#include "common/py/class_operations.hpp"
#include "engine/entities/rca_config/py/pellar_rca.hpp"
#include "engine/implementations/rca/py/pellar_rca_runner.hpp"
#include "engine/implementations/rca/py/rca_runner_helpers.hpp"

namespace pellar::bindings::engine_rca_runner_bind {
namespace {

namespace rca = engine::implementations::rca::py;
using engine::entities::rca_config::LineageTransitionOption;
using engine::entities::rca_config::RcaGraph;

constexpr const char* kHelpers = "pellar_navlet.engine.implementations.rca.rca_runner_helpers";
constexpr const char* kRunner = rca::kRcaRunnerModule;

void bind_helpers(nb::module_& m) {
  m.def("get_valid_parent_datastates", &rca::get_valid_parent_datastates, "dataset"_a,
        "feature_filter"_a.none() = nb::none(), "required_base_features"_a.none() = nb::none(),
        "The parents of the dataset's state that qualify, as dataset references.");
  // The lambda exists to turn the Python lineage option into the C++ enum before the call. The
  // default is the Python member for kBase, and it is evaluated once, while this function is being
  // bound, so lineage_option_member must already work at that point.
  m.def(
      "get_valid_parent_contexts",
      [](nb::handle rcacontext, nb::handle feature_filter, nb::handle entrypoint, nb::handle option, bool linkage) {
        return rca::get_valid_parent_contexts(rcacontext, feature_filter, entrypoint, rca::lineage_option_of(option),
                                              linkage);
      },
      "rcacontext"_a, "feature_filter"_a.none() = nb::none(), "entrypoint"_a.none() = nb::none(),
      "data_lineage_transition_options"_a.none() =
          engine::entities::rca_config::py::lineage_option_member(LineageTransitionOption::kBase),
      "maintain_base_comparison_linkage"_a = false, "The contexts one step up the lineage along one option.");
  m.def("is_valid_transition", &rca::is_valid_transition, "agraph"_a, "anedge"_a, "current_node_has_issues"_a.none(),
        "Whether an edge is followed after a node with issues (True), without (False) or not tested (None).");
  m.def("get_candidate_transitions", &rca::get_candidate_transitions, "rca_graph"_a, "node"_a, "context"_a,
        "issue_features"_a, "node_issues_stack"_a, "The (node, context) pairs to continue with after a node.");
  // None is a legal value for both the parameter and the metadata entry, so passing it is
  // accepted. Neither has a default, so neither can be left out by accident.
  m.def("update_parameter_and_metadata", &rca::update_parameter_and_metadata, "test_config"_a, "akey"_a, "asubkey"_a,
        "parameter_value"_a.none(), "metadata_value"_a.none(),
        "Set one parameter of a test and one entry of its metadata record.");
  m.def("update_config_with_context", &rca::update_config_with_context, "test_config"_a, "current_context"_a,
        "A copy of the test bound to the data of an RCA context.");
}

// Creates one exception type and connects it to its C++ error code. The full name is the runner's
// module path, a dot and rca_error_name(error), because Python's exception factory splits module
// from class name at the last dot.
void bind_error(nb::module_& m, rca::RcaError error, const char* argument, const char* doc) {
  std::string dotted = std::string(kRunner) + "." + rca::rca_error_name(error);
  nb::object type = new_exception(m, dotted.c_str(), doc, PyExc_Exception);
  // The lambda captures the error code, so three types can share init_rca_error and still be told
  // apart. is_method makes the function bind to the new exception as self, and `argument` gives
  // the remaining parameter its keyword, such as `entrypoint`. The finished type is handed to the
  // C++ side last, with its `__init__` already in place.
  type.attr("__init__") =
      nb::cpp_function([error](nb::handle self, nb::handle value) { rca::init_rca_error(error, self, value); },
                       nb::is_method(), nb::name("__init__"), nb::arg(argument));
  rca::set_rca_error_type(error, type);
}

void bind_runner(nb::module_& m) {
  bind_error(m, rca::RcaError::kUnknownEntryPoint, "entrypoint", "The context names an entry point the plan lacks.");
  bind_error(m, rca::RcaError::kInvalidContext, "current_node", "A node of the walk was reached without a context.");
  bind_error(m, rca::RcaError::kUnknownTest, "test_name", "A node names a test that the test pool lacks.");
  m.def("run_test_with_context", &rca::run_test_with_context, "test_name"_a, "test_config"_a, "rca_config"_a,
        "current_context"_a, "current_node"_a, "test_runner"_a, "logger"_a, "logs_storage"_a.none(),
        "Run one node test on the data of an RCA context: (result, has issues, issue features).");
  // logging.getLogger answers the same object for the same name, so Python code that asks for this
  // module path shares this logger, its level and its handlers.
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(kRunner);

  nb::class_<rca::PellarLineageRCARunner> runner(
      m, "PellarLineageRCARunner", "Walks an RCA plan along the lineage of a scanned script, depth first.");
  runner.def(nb::init<>());
  // The unnamed first handle is the class and is ignored, since the C++ `run` is static and keeps
  // nothing on an instance here. The test context and the scan result may be None but must be
  // passed; `rca_config` may not be None.
  common::py::def_class_operation(
      runner, "run",
      [](nb::handle, nb::handle rca_config, nb::handle test_context, nb::handle code_scanner_result,
         nb::handle logs_storage) {
        return rca::PellarLineageRCARunner::run(rca_config, test_context, code_scanner_result, logs_storage);
      },
      nb::arg("cls"), nb::arg("rca_config"), nb::arg("test_context").none(), nb::arg("code_scanner_result").none(),
      nb::arg("logs_storage").none() = nb::none());
  set_public_module(runner, kRunner);
}

}  // namespace

// The package `engine.implementations.rca`: the lineage RCA walk and its helpers.
void bind_engine_rca_runner(nb::module_& engine) {
  nb::module_ implementations = def_submodule(engine, "implementations");
  nb::module_ rca_package = def_submodule(implementations, "rca");
  nb::module_ helpers = def_submodule(rca_package, "rca_runner_helpers");
  bind_helpers(helpers);
  nb::module_ runner = def_submodule(rca_package, "pellar_rca_runner");
  bind_runner(runner);
}

}  // namespace pellar::bindings::engine_rca_runner_bind
