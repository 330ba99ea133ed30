/*
 * Binds the runner that executes test configurations against one scan, as a subclass of
 * ContextAwareAbstractRunner, which must be registered beforehand.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/implementations/runners/py/pellar_test_runner.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::bindings::engine_runners_bind {

void bind_engine_runners(nb::module_& engine) {
  using engine::implementations::runners::py::PellarV1ContextAwareRunner;
  using R = PellarV1ContextAwareRunner;
  // The submodule must already be on `engine`; this lookup raises AttributeError otherwise.
  nb::module_ implementations = nb::borrow<nb::module_>(engine.attr("implementations"));
  nb::module_ runners = def_submodule(implementations, "runners");
  nb::module_ m = def_submodule(runners, "pellar_test_runner");
  nb::class_<R, engine::interfaces::py::ContextAwareAbstractRunner> cls(
      m, "PellarV1ContextAwareRunner", nb::type_slots(common::py::gc_slots<R>),
      "Runs a test configuration on the states of one scan, natively or through the library.");
  // The constructor lets all three collaborators be None, and the setters carry the same mark
  // because nanobind refuses None on assignment without it. The two underscore helpers are static,
  // so they see only the arguments given to them, not the runner's attributes. `run` keeps the
  // argument names and defaults of the contract, so code written against the interface can call it
  // by keyword unchanged.
  cls.def(nb::init<nb::object, nb::object, nb::object>(), "code_scan_results"_a.none(),
          "rca_recommender"_a.none() = nb::none(), "telemetry"_a.none() = nb::none())
      .def_rw("code_scan_results", &R::code_scan_results, nb::arg("value").none())
      .def_rw("rca_recommender", &R::rca_recommender, nb::arg("value").none())
      .def_rw("telemetry", &R::telemetry, nb::arg("value").none())
      .def_static("_get_filtered_dataframe_or_series", &R::get_filtered_dataframe_or_series,
                  "parameters_metadata"_a.none(), "adataframe_state"_a, "parameter_name"_a)
      .def_static("_construct_v1_dataset", &R::construct_v1_dataset, "code_scan_results"_a, "dataset_features_name"_a,
                  "dataset_label_name"_a, "parameters"_a, "parameters_metadata"_a.none())
      .def("run", &R::run, "test_config"_a, "line_no"_a.none() = nb::none(), "logs_storage"_a.none() = nb::none(),
           "Runs the test and answers its result record.");
  set_public_module(cls, engine::implementations::runners::py::kTestRunnerModule);
}

}  // namespace pellar::bindings::engine_runners_bind
