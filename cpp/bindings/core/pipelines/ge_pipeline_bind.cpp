/*
 * Publishes the Great Expectations step and pipeline, with their own exception type, on a Python
 * module that already exists. Both constructors collect the same six inputs into one aggregate and
 * pass it to the class's static init, and the step's execute forwards to its static run with the
 * log and the pipeline.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "core/pipelines/py/ge_pipeline.hpp"

namespace pellar::bindings::core_pipelines_ge_pipeline_bind {

namespace {

using namespace core::pipelines::py;

constexpr const char* kPublic = "pellar_navlet.core.pipelines.ge_pipeline";

}  // namespace

void bind_core_pipelines_ge(nb::module_& pipelines) {
  // The module is looked up, not created, so the caller must have put ge_pipeline on the parent
  // first; otherwise the lookup raises AttributeError.
  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("ge_pipeline"));
  module.doc() = "Experimental Great Expectations pipeline.";
  nb::object argument_error =
      new_exception(module, "pellar_navlet.core.pipelines.ge_pipeline.ArgumentError",
                    "The arguments of an expectation scan name no way to obtain its results.", PyExc_Exception);
  // The exception type is also kept under a key, so it can be found without going through the
  // module attribute, which Python code may rebind.
  common::py::hold_object(kGeArgumentErrorKey, argument_error);

  auto step = step_class<GEStep>(module, "GEStep", "Great Expectations Pipeline Step", kPublic);
  step.def(
          "__init__",
          [](nb::pointer_and_handle<GEStep> self, nb::object dataset, nb::object validator, nb::object context,
             nb::object suite_name, nb::object results, nb::object json_suite) {
            const NativeSetUp<GEStep> set_up(self);
            // All six values have the same type, so swapping two of them would still compile.
            // Their order must match the aggregate's fields.
            GEStep::init(self.h, {dataset, validator, context, suite_name, results, json_suite});
          },
          nb::kw_only(), "dataset"_a.none(), "validator"_a.none(), "context"_a.none(), "suite_name"_a.none(),
          "results"_a.none(), "json_suite"_a.none())
      .def(
          "execute", [](nb::handle self, nb::handle log, nb::handle pipeline) { GEStep::run(self, log, pipeline); },
          "log"_a.none(), "pipeline"_a.none(), "Execute the expectations and log results");

  nb::class_<GEPipeline, Pipeline> pipeline(module, "GEPipeline",
                                            "Pipeline for running GE expectations against the dataset");
  set_public_module(pipeline, kPublic);
  pipeline.attr("TYPE") = "data";
  // Here dataset alone is required and the other five default to None, while the step has no
  // defaults and must be given all six by keyword.
  pipeline.def(
      "__init__",
      [](nb::pointer_and_handle<GEPipeline> self, nb::object dataset, nb::object validator, nb::object context,
         nb::object suite_name, nb::object results, nb::object json_suite) {
        const NativeSetUp<GEPipeline> set_up(self);
        GEPipeline::init(self.h, {dataset, validator, context, suite_name, results, json_suite});
      },
      nb::kw_only(), "dataset"_a.none(), "validator"_a.none() = nb::none(), "context"_a.none() = nb::none(),
      "suite_name"_a.none() = nb::none(), "results"_a.none() = nb::none(), "json_suite"_a.none() = nb::none());
  restorable_pipeline(pipeline);
}

}  // namespace pellar::bindings::core_pipelines_ge_pipeline_bind
