#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// "Bag of objects common to most daemon request handler calls": the publish socket and
// telemetry of the run, the engine components built on first use, the scan and test
// results kept for the daemon's lifetime, and the polling callbacks run between requests.
class DaemonContext {
 public:
  /// A factory left as None stands for the default one.
  DaemonContext(nb::object publisher, nb::object telemetry, nb::object code_scanner_factory,
                nb::object test_recommender_factory, nb::object rca_recommender_factory);

  nb::object publisher;
  nb::object telemetry;

  /// The code scanner, built with the context's telemetry on first read.
  nb::object code_scanner();
  /// The scan-result map itself (script path to scan result).
  nb::dict scan_results() const { return scan_results_; }
  /// The test-result map itself (test id to result record).
  nb::dict test_results() const { return test_results_; }
  /// The recommender repository, built on first read.
  nb::object recommender_repository();
  /// The RCA recommender, built on first read.
  nb::object rca_recommender();
  /// The code-fix agent as its provider gives it at this read (None when the LLM
  /// features are off or no key is set).
  nb::object llm_agent() const;

  /// "Add a polling callback to be executed periodically"
  void add_polling_callback(nb::object callback);
  /// "Remove a callback from being called again"
  void remove_polling_callback(nb::handle callback);
  /// "Run all polling callbacks"
  void run_polling_callbacks();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object code_scanner_;
  nb::dict scan_results_;
  nb::dict test_results_;
  nb::object recommender_repository_;
  nb::object rca_recommender_;
  nb::object code_scanner_factory_;
  nb::object test_recommender_factory_;
  nb::object rca_factory_;
  nb::list callbacks_;
};

/// Builds a `DebuggerCodeScanner` that records its events through `telemetry`.
nb::object default_code_scanner_factory(nb::object telemetry);
/// Builds a `RecommenderRepository` from every exported recommender and a new test pool.
nb::object default_test_recommender_repo_factory();
/// Builds a `PellarRCARecommender` with its default configuration pool.
nb::object default_rca_recommender_repo_factory();
/// "Helper function to get a list of all recommenders"
nb::list get_all_recommenders();

}  // namespace pellar::engine::daemons::py
