#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {

// The data firewall over one frame: it runs the anomaly tests its YAML configuration names,
// hands each test's results to the configured interpreter, then calls the configured
// recommendation analyses over the interpreters. The analyses and the guardian factory are
// operations of the same class.
struct DataFirewall {
  DataFirewall(nb::object data_, nb::object target_variable_, nb::handle input_features_, nb::object config_path_);

  nb::object data;
  nb::object target_variable;
  nb::object input_features;
  nb::object numerical_features;
  nb::object categorical_features;
  nb::object config_path;
  nb::object config_parser;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Numeric columns whose name does not begin with "category_".
nb::list identify_numerical_features(nb::handle data);
/// Categorical columns and columns whose name begins with "category_".
nb::list identify_categorical_features(nb::handle data);

nb::dict run_all_from_config(nb::handle self);
nb::dict get_relevant_results(nb::handle results_summary, nb::handle interpreter_names);

// The recommendation analyses.
nb::dict consolidate_numerical_interpretations(nb::handle self, nb::handle interpreters);
nb::dict analyze_numerical_outlier_recommendations(nb::handle self, nb::handle outlier_interpreters);
nb::list analyze_correlation_results(nb::handle self, nb::handle correlation_interpreters);
nb::dict analyze_type_recommendations(nb::handle self, nb::handle type_dominance_interpreters);
nb::list analyze_date_results(nb::handle self, nb::handle date_range_interpreters);
nb::list analyze_numeric_range_recommendations(nb::handle self, nb::handle numeric_range_interpreters);
nb::list analyze_overall_recommendations(nb::handle self, nb::handle interpreters);

/// Builds `guardian_class(self.data)` and applies `recommendations` with it.
nb::object create_data_guardian(nb::handle self, nb::handle guardian_class, nb::handle recommendations);

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
