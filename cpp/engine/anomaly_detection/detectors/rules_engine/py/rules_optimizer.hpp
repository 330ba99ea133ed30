#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/detectors/forest_predictor.hpp"

namespace pellar::engine::anomaly_detection::detectors::rules_engine::py {

// The rule engine's parameter optimizer: two regression forests, trained on a history of
// mining runs, predict a run's time and its number of expectations from its parameters and
// the size of the mined data; the search proposes parameters for a frame from its shape.
// Forests are trained with scikit-learn and kept as native predictors; model files hold
// them as data (node arrays and feature names), never as pickles.

inline constexpr const char* kRulesOptimizerModule =
    "pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_optimizer";

/// A fitted forest as a native predictor: `predict` over a table with named columns (or
/// an array in feature order) and the ordered `feature_names_in_`.
struct ForestRegressor {
  ForestModel model;
  nb::object predict(nb::handle table) const;
  nb::object feature_names() const;
  /// The predictor of a fitted scikit-learn forest.
  static ForestRegressor from_sklearn(nb::handle forest, nb::handle feature_names);
};

struct RulesEngineParamOptimizer {
  RulesEngineParamOptimizer(std::string data_path, nb::object columns_to_drop_time,
                            nb::object columns_to_drop_expectations, double time_threshold,
                            std::string model_output_dir, std::string time_model_filename,
                            std::string expectations_model_filename, std::int64_t random_state);
  /// Removes the temporary model folder, if there is one, with its contents.
  ~RulesEngineParamOptimizer();
  RulesEngineParamOptimizer(const RulesEngineParamOptimizer&) = delete;
  RulesEngineParamOptimizer& operator=(const RulesEngineParamOptimizer&) = delete;

  std::string data_path;
  nb::list columns_to_drop_time;
  nb::list columns_to_drop_expectations;
  double time_threshold = 300.0;
  std::string model_output_dir;
  std::string time_model_filename;
  std::string expectations_model_filename;
  std::int64_t random_state = 42;
  nb::object temp_model_dir;  // absent unless the model folder did not exist
  nb::object data;
  nb::object rf_time_model;
  nb::object rf_expectations_model;
  nb::dict time_model_results;
  nb::dict expectations_model_results;
  nb::dict param_bounds;

  void fit_time_model(bool overwrite);
  void fit_expectations_model(bool overwrite);
  void fit_all_models(bool overwrite);
  void save_models() const;
  void load_models();
  void derive_param_bounds_from_csv();

  // The search (rules_optimizer_search.cpp).
  nb::dict recommend_parameters(nb::handle self, nb::handle data, std::int64_t n_candidates_phase_a,
                                std::int64_t total_candidates_phase_b);
  nb::object build_param_grid(nb::handle data, nb::handle row_fracs, nb::handle col_fracs,
                              std::int64_t n_candidates) const;
  nb::object build_param_grid_for_pair(nb::handle data, double row_frac, double col_frac,
                                       std::int64_t n_candidates) const;
  nb::tuple pareto_optimization(nb::handle param_grid) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void remove_temp_dir() noexcept;
};

/// The default bounds, in their order.
nb::dict default_param_bounds();

}  // namespace pellar::engine::anomaly_detection::detectors::rules_engine::py
