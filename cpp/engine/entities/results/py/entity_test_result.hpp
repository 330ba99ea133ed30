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
  /// Whether `stored_tables` keeps its records for the wire form that follows. Set by the
  /// daemon's test action alone, which answers that form right after storing the log, with
  /// nothing between that could change the tables in place.
  bool keep_written_tables = false;

  /// The wire form: ten keys, Python's JSON layout, table cells as pandas writes them.
  std::string to_json();
  /// The wire form's record before it is written: the ten keys with the values its JSON text
  /// reads back as (tables as pandas' records, times as text), apart from the result's own
  /// objects, for a caller that writes it itself.
  nb::dict wire_record();
  /// The same ten keys with native values.
  nb::dict to_dict();
  /// The result's three tables as the stored test log writes them: pandas' JSON records, the
  /// segments without their "mask" column, a cell without a JSON form as its text, the set
  /// fields in text order. The caller checks that `result` is a triple of tables or absent
  /// tables. With `keep_written_tables` the records are kept for the wire form that follows,
  /// which is the same when no cell was written as its text: the next `to_json` or
  /// `wire_record` of the same result takes them instead of writing the tables again.
  nb::dict stored_tables();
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
  // The kept records of `stored_tables`, handed out once and only for the result they were
  // written from.
  nb::object take_written_tables(bool json_values);
  void forget_written_tables();

  nb::object kept_result_;
  nb::object kept_tables_;
};

/// Lists the set-valued fields of a result's tables in their JSON form (`segments`' tags,
/// `issue_summary`'s features and segments) in text order.
void list_sets_in_order(nb::dict tables);
/// One table's rows as the records of pandas' JSON writer (`orient="records"`), without its
/// "mask" column when `drop_mask`. With `text_cells` a cell without a JSON form is written as
/// its text (and `*wrote_text` set, when given); otherwise as pandas writes it by default.
nb::object json_records(nb::handle table, bool drop_mask, bool text_cells, bool* wrote_text);
/// True for a pandas DataFrame.
bool is_table(nb::handle value);
/// The element at `index` of a result triple (None when the triple is absent).
nb::object triple_element(nb::handle result, std::size_t index);

}  // namespace pellar::engine::entities::results::py
