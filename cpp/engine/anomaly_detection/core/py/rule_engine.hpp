#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The association-rule miner over one pandas frame: its settings (metric weights, the
// strategy and its parameters, seed, floors and exception thresholds), the results of its
// last run, and the steps of a run that work on frames (categorical remapping, feature
// reduction). Mining itself runs natively on a table read once from the frame.

struct RuleEngine {
  RuleEngine(nb::object dataframe, std::string algorithm_name, nb::object metrics, nb::object metrics_mode,
             bool allow_exceptions, nb::object exception_support_threshold, nb::object exception_conf_threshold,
             nb::object algorithm_params, nb::object min_support, nb::object min_fitness, std::int64_t decimal_places,
             std::int64_t population_size, std::int64_t max_iters, std::int64_t random_seed, nb::object estimated_time,
             nb::object optimizer);

  nb::object dataframe;
  std::string algorithm_name;
  nb::object min_support;
  nb::object min_fitness;
  std::int64_t decimal_places = 2;
  std::int64_t random_seed = 42;
  std::int64_t population = 40;
  std::int64_t max_iters = 15;
  nb::object estimated_time;
  nb::object optimizer;
  nb::object metrics_mode;
  nb::object logger;
  bool allow_exceptions = false;
  nb::object exception_support_threshold;
  nb::object exception_conf_threshold;
  nb::list exception_rules;
  nb::dict metrics;
  nb::dict algorithm_params;
  nb::object rules = nb::none();
  nb::object expectations = nb::none();
  nb::dict cat_col_mappings;

  // Set by predict_execution_time (absent before its first call).
  std::optional<double> n_samples_coefficient, population_size_coefficient, max_iters_coefficient,
      num_features_coefficient, lam_coefficient, k_coefficient, c_r_coefficient, c_a_coefficient, intercept;

  double predict_execution_time(nb::handle params);
  nb::object remap_categorical_columns(nb::handle df);
  void remap_rules(nb::handle rules_to_remap);
  nb::object auto_categorize(nb::handle df);
  void reduce_features(double spearman_corr_threshold, double kruskal_pvalue_threshold, double cramers_v_threshold,
                       std::int64_t sample_size, std::int64_t max_dataframe_sample_size, bool use_spearman_corr,
                       bool use_kruskal, bool use_cramers_v);

  struct Options {
    bool smart_adjustment = false;
    double spearman_corr_threshold = 0.5;
    double kruskal_pvalue_threshold = 0.025;
    double cramers_v_threshold = 0.5;
    std::int64_t sample_size = 5000;
    std::int64_t max_dataframe_sample_size = 20000;
    bool use_spearman_corr = true;
    bool use_kruskal = true;
    bool use_cramers_v = true;
    bool debugging = false;
    double time_threshold = 300.0;
    bool optimize = false;
    double min_support_threshold = 0.0;
    double min_confidence_threshold = 0.0;
    std::optional<std::int64_t> top_k;
    double cutoff_percentage = 70.0;
    /// Rows of the frame to mine (all when empty), and a cap on the threads.
    std::vector<std::int64_t> positions;
    std::size_t max_threads = 0;
  };
  nb::object generate_expectations(const Options& options);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// A coefficient set by predict_execution_time, or the AttributeError of an engine that has
/// not predicted yet.
double present_coefficient(const std::optional<double>& value, const char* name);

/// The class table of metric-weight presets.
nb::dict metric_presets();

/// The coverage estimate of a frame: the summed support of the rules a new problem over it
/// holds (none, so 0.0).
double estimate_coverage(nb::handle df);
nb::list filter_complete_coverage_attributes(nb::handle feature_list, nb::handle dataset);
nb::object simplify_rule(nb::handle dataset, nb::handle arule);

}  // namespace pellar::engine::anomaly_detection::core::py
