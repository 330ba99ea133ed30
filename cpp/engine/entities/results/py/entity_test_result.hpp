#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::entities::results::py {

// The record of one run of one test on the states of a scan: what ran, when, whether
// it ran, the three tables it produced (segments, issues, issue summary) and the RCA
// plan recommended for it. A plain mutable record, filled step by step by the runner.
class EntityTestResult {
 public:
  EntityTestResult(nb::object run_id, nb::object test_name, nb::object test_params, nb::object test_started,
                   nb::object test_finished, bool test_ran, nb::object result, nb::object pipeline, nb::object project,
                   nb::object rca_config, nb::object test);

  nb::object run_id;
  nb::object test_name;
  nb::object test_params;
  nb::object test_started;
  nb::object test_finished;
  bool test_ran = false;
  nb::object result;
  nb::object pipeline;
  nb::object project;
  nb::object rca_config;
  nb::object test;

  /// The wire form: ten keys, Python's JSON layout, table cells as pandas writes them.
  std::string to_json();
  /// The wire form's record before it is written: the ten keys with the values its JSON text
  /// reads back as (tables as pandas' records, times as text), apart from the result's own
  /// objects, for a caller that writes it itself.
  nb::dict wire_record();
  /// The same ten keys with native values.
  nb::dict to_dict();
  /// Replaces the functions in the issue summary's "metric" and "measure" columns by their names.
  void format_issue_summary();
  nb::object get_results_features() const;
  nb::dict get_test_results_summary(nb::handle terminal_features_set, bool features_grouped) const;
  std::size_t number_of_issues() const;

  bool equals(nb::handle other) const;
  Py_hash_t hash() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::dict build(bool json_values);
};

/// Lists the set-valued fields of a result's tables in their JSON form (`segments`' tags,
/// `issue_summary`'s features and segments) in text order.
void list_sets_in_order(nb::dict tables);
/// True for a pandas DataFrame.
bool is_table(nb::handle value);
/// The element at `index` of a result triple (None when the triple is absent).
nb::object triple_element(nb::handle result, std::size_t index);

}  // namespace pellar::engine::entities::results::py
