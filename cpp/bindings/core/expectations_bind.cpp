/*
 * Fills the expectations submodule with its constants, its shared state and the functions of the
 * bridge. The module goes to the bridge before anything is set on it, and the two weak
 * dictionaries live on it as plain attributes.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/expectations/py/expectations_bridge.hpp"

namespace pellar::bindings::core_expectations_bind {

namespace bridge = core::expectations::py;

void bind_core_expectations(nb::module_& core) {
  nb::module_ m = def_submodule(core, "expectations");
  bridge::keep_expectations_module(m);
  m.attr("DATASET_NAME") = bridge::kDatasetName;
  m.attr("DATA_ASSET_NAME") = bridge::kDataAssetName;
  m.attr("EXPECTATION_SUITE_NAME") = bridge::kExpectationSuiteName;
  // A bare object() equals only itself, so test for this marker by identity.
  m.attr("NO_GE_MODULE") = common::py::cached_module("builtins").attr("object")();
  // Values are held weakly: an entry vanishes once nothing else refers to its value.
  m.attr("_VALIDATORS_BY_DATASET") = common::py::cached_module("weakref").attr("WeakValueDictionary")();
  // Here the keys are weak and the values strong, so a value that refers to its own key keeps the
  // entry alive.
  m.attr("_CONTEXTS_BY_DATASET") = common::py::cached_module("weakref").attr("WeakKeyDictionary")();
  m.attr("ExpectationResult") = bridge::make_expectation_result_type();
  // Python calls a module's __getattr__ only for names the module lacks.
  m.def("__getattr__", &bridge::load_library_on_first_use, "name"_a, "Loads the validator library under the name gx.");
  // Only this function takes None as context; _get_batch_request needs a real one.
  m.def("get_validator", &bridge::get_validator, "dataset"_a, "context"_a.none() = nb::none(),
        "The validator over the dataset's rows, bound to the suite EXPECTATION_SUITE_NAME.");
  m.def("get_context", &bridge::get_context, "dataset"_a, "The data context of the dataset's validator.");
  m.def("_get_batch_request", &bridge::get_batch_request, "dataset"_a, "context"_a,
        "A batch request over the dataset's rows in the context.");
  m.def("add_json_suite_to_validator", &bridge::add_json_suite_to_validator, "validator"_a, "json_suite"_a,
        "Applies a suite written as plain data to the validator.");
  m.def("expectations_from_data_profile", &bridge::expectations_from_data_profile, "record"_a, "margin"_a = 0.1,
        "The expectations of one feature's profile, widened by the margin.");
  m.def("get_min_max_threshold", &bridge::get_min_max_threshold, "kwargs"_a,
        "The (min, max) bounds among an expectation's arguments.");
  m.def("get_expectation_results", &bridge::get_expectation_results, "run_results"_a,
        "Every expectation result of a validation run as an ExpectationResult.");
}

}  // namespace pellar::bindings::core_expectations_bind
