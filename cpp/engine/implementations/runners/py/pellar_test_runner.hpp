#pragma once

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::runners::py {

inline constexpr const char* kTestRunnerModule = "pellar_navlet.engine.implementations.runners.pellar_test_runner";

// Runs one test configuration on the states one scan recorded: natively on the recorded
// table for the univariate and data-pattern tests, otherwise through the library (datasets
// and a model built from the states, a project named after the test, a snapshot, and the
// scan the test names). The record is stored, reported and given an RCA plan.
class PellarV1ContextAwareRunner : public interfaces::py::ContextAwareAbstractRunner {
 public:
  PellarV1ContextAwareRunner(nb::object code_scan_results, nb::object rca_recommender, nb::object telemetry);

  nb::object code_scan_results;
  nb::object rca_recommender;
  nb::object telemetry;
  /// Set by a caller that answers the wire form of each record right after `run`: the tables
  /// the stored log writes are kept in the record for that answer (see
  /// `EntityTestResult::keep_written_tables`).
  bool keep_written_tables = false;

  /// The state's table (or series), cut to the parameter's column filter of the metadata.
  static nb::object get_filtered_dataframe_or_series(nb::handle parameters_metadata, nb::handle adataframe_state,
                                                     nb::handle parameter_name);
  /// The dataset built from the states two parameters designate, or None.
  static nb::object construct_v1_dataset(nb::handle code_scan_results, nb::handle dataset_features_name,
                                         nb::handle dataset_label_name, nb::handle parameters,
                                         nb::handle parameters_metadata);

  /// Runs `test_config` and answers its EntityTestResult; `line_no` has no effect.
  nb::object run(nb::handle test_config, nb::handle line_no, nb::handle logs_storage) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::implementations::runners::py
