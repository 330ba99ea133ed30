/*
 * Publishes the rules-engine optimizer in its own submodule: a regression forest that predicts,
 * and an optimizer that fits, saves and loads models of run time and yield and uses them to
 * propose mining parameters. The forest is bound first and stands apart from the optimizer, whose
 * model fields are open to Python for reading and assignment. Most optimizer methods bind directly
 * to C++ members; small lambdas step in where a member needs the Python wrapper or a field may be
 * unset.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/anomaly_detection/detectors/rules_engine/py/rules_optimizer.hpp"

namespace pellar::bindings::engine_anomaly_detection_optimizer_bind {
namespace {

namespace opt = engine::anomaly_detection::detectors::rules_engine::py;
using common::py::gc_slots;

}  // namespace

void bind_rules_optimizer(nb::module_& rules_engine) {
  nb::module_ m = def_submodule(rules_engine, "rules_optimizer");
  // No constructor is bound, so Python code receives forests from C++ and cannot create one by
  // calling the class.
  nb::class_<opt::ForestRegressor> forest(m, "ForestRegressor",
                                          "A fitted regression forest held as data: node arrays and feature names.");
  // The property names follow scikit-learn's conventions, so code that inspects a fitted
  // scikit-learn forest can read these too. Both counts are taken from the stored vectors on each
  // access: a model holding 100 trees reports `n_estimators` as 100, with no separate counter to
  // keep in step.
  forest.def("predict", &opt::ForestRegressor::predict, "X"_a, "One prediction per row.")
      .def_prop_ro("feature_names_in_", &opt::ForestRegressor::feature_names, "The features, in training order.")
      .def_prop_ro("n_features_in_", [](const opt::ForestRegressor& f) { return f.model.feature_names.size(); })
      .def_prop_ro("n_estimators", [](const opt::ForestRegressor& f) { return f.model.trees.size(); });
  set_public_module(forest, opt::kRulesOptimizerModule);

  using opt::RulesEngineParamOptimizer;
  nb::class_<RulesEngineParamOptimizer> cls(
      m, "RulesEngineParamOptimizer", nb::type_slots(gc_slots<RulesEngineParamOptimizer>),
      "Predicts a mining run's time and yield from its parameters and proposes parameters for a frame.");
  // The eight types and the eight names are paired by position, so a new parameter must go into
  // the same place in both lists. The constructor takes None for the two column lists, but their
  // setters below lack `.none()` and reject it; among the writable fields, only the two `rf_`
  // models can be reset to None.
  cls.def(nb::init<std::string, nb::object, nb::object, double, std::string, std::string, std::string, std::int64_t>(),
          "data_path"_a = "experiment_results_ES_MpL.csv", "columns_to_drop_time"_a.none() = nb::none(),
          "columns_to_drop_expectations"_a.none() = nb::none(), "time_threshold"_a = 300.0,
          "model_output_dir"_a = "models_output", "time_model_filename"_a = "random_forest_execution_time_model.pkl",
          "expectations_model_filename"_a = "random_forest_num_expectations_model.pkl", "random_state"_a = 42)
      .def_rw("data_path", &RulesEngineParamOptimizer::data_path)
      .def_rw("columns_to_drop_time", &RulesEngineParamOptimizer::columns_to_drop_time)
      .def_rw("columns_to_drop_expectations", &RulesEngineParamOptimizer::columns_to_drop_expectations)
      .def_rw("time_threshold", &RulesEngineParamOptimizer::time_threshold)
      .def_rw("model_output_dir", &RulesEngineParamOptimizer::model_output_dir)
      .def_rw("time_model_filename", &RulesEngineParamOptimizer::time_model_filename)
      .def_rw("expectations_model_filename", &RulesEngineParamOptimizer::expectations_model_filename)
      .def_rw("random_state", &RulesEngineParamOptimizer::random_state)
      .def_prop_ro("temp_model_dir",
                   [](nb::handle self) -> nb::object {
                     const auto& o = nb::cast<const RulesEngineParamOptimizer&>(self);
                     // An object that was never assigned is a null handle, not None, and cannot be
                     // returned to Python as a value. Raising AttributeError makes the field look
                     // absent, so `hasattr(opt, "temp_model_dir")` is False until the directory is
                     // set.
                     if (!o.temp_model_dir.is_valid()) throw nb::attribute_error("temp_model_dir");
                     return o.temp_model_dir;
                   })
      .def_rw("data", &RulesEngineParamOptimizer::data)
      .def_rw("rf_time_model", &RulesEngineParamOptimizer::rf_time_model, nb::arg("value").none())
      .def_rw("rf_expectations_model", &RulesEngineParamOptimizer::rf_expectations_model, nb::arg("value").none())
      .def_rw("time_model_results", &RulesEngineParamOptimizer::time_model_results)
      .def_rw("expectations_model_results", &RulesEngineParamOptimizer::expectations_model_results)
      .def_rw("param_bounds", &RulesEngineParamOptimizer::param_bounds)
      .def("fit_time_model", &RulesEngineParamOptimizer::fit_time_model, "overwrite"_a = false)
      .def("fit_expectations_model", &RulesEngineParamOptimizer::fit_expectations_model, "overwrite"_a = false)
      .def("fit_all_models", &RulesEngineParamOptimizer::fit_all_models, "overwrite"_a = false)
      .def("save_models", &RulesEngineParamOptimizer::save_models)
      .def("load_models", &RulesEngineParamOptimizer::load_models)
      .def("derive_param_bounds_from_csv", &RulesEngineParamOptimizer::derive_param_bounds_from_csv)
      .def(
          "recommend_parameters",
          [](nb::handle self, nb::handle data, std::int64_t a, std::int64_t b) {
            // The member takes the Python wrapper beside its own object, which a direct binding
            // would expose as an argument. `a` and `b` follow the order of the names below: a call
            // with just the data passes 500 as `a` for phase A and 2000 as `b` for phase B. An
            // empty mapping is a normal result, so callers should test for it before reading
            // parameters.
            return nb::cast<RulesEngineParamOptimizer&>(self).recommend_parameters(self, data, a, b);
          },
          "data"_a, "n_candidates_phaseA"_a = 500, "total_candidates_phaseB"_a = 2000,
          "Mining parameters for `data`, or an empty mapping when no candidate qualifies.")
      .def("_build_param_grid", &RulesEngineParamOptimizer::build_param_grid, "data"_a, "row_fracs"_a, "col_fracs"_a,
           "n_candidates"_a)
      .def("_build_param_grid_for_pair", &RulesEngineParamOptimizer::build_param_grid_for_pair, "data"_a, "row_frac"_a,
           "col_frac"_a, "n_candidates"_a)
      .def("_pareto_optimization", &RulesEngineParamOptimizer::pareto_optimization, "param_grid"_a);
  set_public_module(cls, opt::kRulesOptimizerModule);
}

}  // namespace pellar::bindings::engine_anomaly_detection_optimizer_bind
