/*
 * Exposes the result of a single test run and the result of a whole RCA to Python, in two modules
 * of one package. The classes hold Python objects and bind methods of EntityTestResult and
 * RCAResults directly, so summaries and interpretation are computed there. Unlike the plan
 * records, they do not use def_record and offer only the operations bound here.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/entities/results/py/rca_results.hpp"

namespace pellar::bindings::engine_entities_results_bind {
namespace {

using common::py::gc_slots;
using engine::entities::kEntityTestResultPublic;
using engine::entities::kRcaResultPublic;
using engine::entities::results::py::EntityTestResult;
using engine::entities::results::py::RCAResults;
namespace results = engine::entities::results;

void bind_entity_test_result(nb::module_& m) {
  nb::class_<EntityTestResult> result(m, "EntityTestResult", nb::type_slots(gc_slots<EntityTestResult>),
                                      "The record of one run of one test and its three result tables.");
  // The constructor types and the argument names are matched by position, eleven of each. Since
  // all but test_ran are nb::object, two swapped names would still compile and silently fill the
  // wrong fields. test_started must be passed but may be None, while the arguments from
  // test_finished on can be left out; a result built with only the first four has test_ran False.
  result
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, bool, nb::object, nb::object,
                    nb::object, nb::object, nb::object>(),
           "run_id"_a, "test_name"_a, "test_params"_a, "test_started"_a.none(), "test_finished"_a.none() = nb::none(),
           "test_ran"_a = false, "result"_a.none() = nb::none(), "pipeline"_a.none() = nb::none(),
           "project"_a.none() = nb::none(), "rca_config"_a.none() = nb::none(), "test"_a.none() = nb::none())
      .def_rw("run_id", &EntityTestResult::run_id)
      .def_rw("test_name", &EntityTestResult::test_name)
      .def_rw("test_params", &EntityTestResult::test_params)
      .def_rw("test_started", &EntityTestResult::test_started, nb::arg("value").none())
      .def_rw("test_finished", &EntityTestResult::test_finished, nb::arg("value").none())
      .def_rw("test_ran", &EntityTestResult::test_ran)
      .def_rw("result", &EntityTestResult::result, nb::arg("value").none())
      .def_rw("pipeline", &EntityTestResult::pipeline, nb::arg("value").none())
      .def_rw("project", &EntityTestResult::project, nb::arg("value").none())
      .def_rw("rca_config", &EntityTestResult::rca_config, nb::arg("value").none())
      .def_rw("test", &EntityTestResult::test, nb::arg("value").none())
      .def("to_json", &EntityTestResult::to_json, "The wire form of the result.")
      .def("to_dict", &EntityTestResult::to_dict)
      .def("format_issue_summary", &EntityTestResult::format_issue_summary)
      .def("get_results_features", &EntityTestResult::get_results_features)
      .def("get_test_results_summary", &EntityTestResult::get_test_results_summary,
           "terminal_features_set"_a.none() = nb::none(), "features_grouped"_a = false)
      .def("number_of_issues", &EntityTestResult::number_of_issues)
      .def("__eq__", &EntityTestResult::equals)
      .def("__hash__", &EntityTestResult::hash);
  set_public_module(result, kEntityTestResultPublic);
}

void bind_rca_result(nb::module_& m) {
  // gc_slots is needed because the results are Python objects that can lead back to this one.
  nb::class_<RCAResults> rca(m, "RCAResults", nb::type_slots(gc_slots<RCAResults>), "The RCA Results dataclass.");
  // The keyword arguments go through the same validate function as model_validate, so both ways of
  // building the object apply the same rules. Validation runs before the placement new, so a
  // failure constructs nothing. Assigning results later bypasses it.
  rca.def("__init__", [](RCAResults* self, nb::kwargs kwargs) { new (self) RCAResults(RCAResults::validate(kwargs)); })
      .def_static("model_validate", &RCAResults::validate, "obj"_a)
      .def_rw("results", &RCAResults::results)
      .def("get_terminal_node_context", &RCAResults::get_terminal_node_context)
      .def("get_rca_data_lineage_subgraph", &RCAResults::get_rca_data_lineage_subgraph, "lineage_format"_a = "dot")
      .def("interpret", &RCAResults::interpret)
      .def("interpret_features", &RCAResults::interpret_features)
      .def("interpret_base_feature_set", &RCAResults::interpret_base_feature_set);
  set_public_module(rca, kRcaResultPublic);
  // These helpers are module functions, so they can be used on one test result or one context
  // without an RCAResults object.
  m.def("feature_in_result", &results::py::feature_in_result, "afeature"_a, "testresult"_a);
  m.def("interpret_context", &results::py::interpret_context, "context"_a, "prefix"_a = "");
}

}  // namespace

// The package `engine.entities.results`: test and RCA results.
void bind_engine_entities_results(nb::module_& entities) {
  // The two modules carry separate public paths, so each class has to be registered with the
  // constant that belongs to its own module.
  nb::module_ package = def_submodule(entities, "results");
  nb::module_ entity_test_result = def_submodule(package, "entity_test_result");
  bind_entity_test_result(entity_test_result);
  nb::module_ rca_result = def_submodule(package, "rca_result");
  bind_rca_result(rca_result);
}

}  // namespace pellar::bindings::engine_entities_results_bind
