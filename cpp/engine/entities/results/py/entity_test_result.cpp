#include "engine/entities/results/py/entity_test_result.hpp"

#include <initializer_list>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/sql/py/stored_time.hpp"
#include "engine/entities/py/field_reader.hpp"

namespace pellar::engine::entities::results::py {

using namespace nb::literals;

namespace {

// The form in which the test log stores the time, so that a time shown in a reply can be
// given back as a filter of the test logs.
nb::object time_text(nb::handle time) {
  if (time.is_none()) return nb::str("");
  return nb::str(common::sql::py::storage_time_text(time).c_str());
}

// One table as row records: through pandas' JSON writer for the wire form, cells as
// they are otherwise.
nb::object table_records(nb::handle table, bool json_values) {
  if (!is_table(table)) return nb::dict();
  if (json_values) return json_records(table, false, false, nullptr);
  return table.attr("to_dict")("orient"_a = "records");
}

constexpr const char* kTableNames[] = {"segments", "issues", "issue_summary"};

bool values_equal(nb::handle a, nb::handle b) {
  if (is_table(a) || is_table(b)) return is_table(a) && is_table(b) && nb::cast<bool>(a.attr("equals")(b));
  if ((nb::isinstance<nb::tuple>(a) || nb::isinstance<nb::list>(a)) &&
      (nb::isinstance<nb::tuple>(b) || nb::isinstance<nb::list>(b))) {
    if (nb::len(a) != nb::len(b) || Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
    for (std::size_t i = 0; i < nb::len(a); ++i) {
      if (!values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a.equal(b);
}

}  // namespace

// A segment's tags and a summary's features and segments are sets: on the wire they are
// listed in text order, so that a reply or a stored log does not depend on the process's
// string hashing (the stored segment text is sorted too).
void list_sets_in_order(nb::dict tables) {
  nb::handle sorted = common::py::cached_module("builtins").attr("sorted");
  auto in_order = [&](const char* table, std::initializer_list<const char*> fields) {
    PyObject* records = PyDict_GetItemString(tables.ptr(), table);
    if (records == nullptr || !PyList_Check(records)) return;
    for (nb::handle record : nb::handle(records)) {
      if (!PyDict_Check(record.ptr())) continue;
      for (const char* field : fields) {
        PyObject* cell = PyDict_GetItemString(record.ptr(), field);
        if (cell == nullptr || !PyList_Check(cell)) continue;
        bool texts = true;
        for (nb::handle item : nb::handle(cell)) texts = texts && PyUnicode_Check(item.ptr());
        if (texts) record[field] = sorted(nb::handle(cell));
      }
    }
  };
  in_order("segments", {"tags"});
  in_order("issue_summary", {"features", "segments"});
}

bool is_table(nb::handle value) {
  if (value.is_none()) return false;
  nb::object frame = common::py::cached_module("pandas").attr("DataFrame");
  return nb::isinstance(value, frame);
}

// The table with its date-time columns as whole milliseconds since 1970 in UTC (NaT missing):
// the records' stored form of a date-time on every pandas version (pandas 3 no longer writes
// it by itself), whatever unit the column holds.
nb::object with_epoch_milliseconds(nb::object rows) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object is_datetime = pandas.attr("api").attr("types").attr("is_datetime64_any_dtype");
  nb::object dtypes = rows.attr("dtypes").attr("tolist")();
  nb::object copied;
  for (std::size_t at = 0; at < nb::len(dtypes); ++at) {
    if (!common::py::truth(is_datetime(dtypes[at]))) continue;
    if (!copied.is_valid()) copied = rows.attr("copy")("deep"_a = false);
    nb::object column = rows.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), at)];
    nb::object numbers = column.attr("to_numpy")("datetime64[ms]").attr("view")("int64");
    nb::object missing = column.attr("isna")().attr("to_numpy")();
    copied.attr("isetitem")(at, pandas.attr("arrays").attr("IntegerArray")(numbers, missing));
  }
  return copied.is_valid() ? copied : rows;
}

nb::object json_records(nb::handle table, bool drop_mask, bool text_cells, bool* wrote_text) {
  nb::object rows = with_epoch_milliseconds(nb::borrow(table));
  if (drop_mask) {
    nb::list columns;
    columns.append("mask");
    rows = rows.attr("drop")("columns"_a = columns);
  }
  nb::object text;
  if (text_cells) {
    nb::object as_text = nb::cpp_function([wrote_text](nb::handle cell) {
      if (wrote_text != nullptr) *wrote_text = true;
      return nb::str(cell);
    });
    text = rows.attr("to_json")("orient"_a = "records", "default_handler"_a = as_text);
  } else {
    text = rows.attr("to_json")("orient"_a = "records");
  }
  return common::py::cached_module("json").attr("loads")(text);
}

nb::object triple_element(nb::handle result, std::size_t index) {
  if (result.is_none()) return nb::none();
  return result[index];
}

EntityTestResult::EntityTestResult(nb::object run_id_, nb::object test_name_, nb::object test_params_,
                                   nb::object test_started_, nb::object test_finished_, bool test_ran_,
                                   nb::object result_, nb::object pipeline_, nb::object project_,
                                   nb::object rca_config_, nb::object test_)
    : run_id(std::move(run_id_)),
      test_name(std::move(test_name_)),
      test_params(std::move(test_params_)),
      test_started(std::move(test_started_)),
      test_finished(std::move(test_finished_)),
      test_ran(test_ran_),
      result(std::move(result_)),
      pipeline(std::move(pipeline_)),
      project(std::move(project_)),
      rca_config(std::move(rca_config_)),
      test(std::move(test_)) {}

void EntityTestResult::format_issue_summary() {
  if (result.is_none()) return;
  nb::object summary = result[2];
  if (!is_table(summary)) return;
  for (const char* column : {"metric", "measure"}) {
    if (PySequence_Contains(summary.attr("columns").ptr(), nb::str(column).ptr()) != 1) continue;
    // All or nothing: a cell without a name leaves the whole column as it was.
    nb::list names;
    bool named = true;
    for (nb::handle cell : summary[column]) {
      if (!nb::hasattr(cell, "__name__") || nb::isinstance<nb::str>(cell)) {
        named = false;
        break;
      }
      names.append(cell.attr("__name__"));
    }
    if (named) {
      summary[column] = names;
      forget_written_tables();
    }
  }
}

nb::dict EntityTestResult::build(bool json_values) {
  format_issue_summary();
  nb::dict out;
  out["run_id"] = entities::py::to_str(run_id);
  out["test_name"] = test_name;
  out["test_params"] = test_params;
  out["test_started"] = time_text(test_started);
  out["test_finished"] = time_text(test_finished);
  out["test_ran"] = test_ran;
  if (result.is_none()) {
    out["result"] = nb::none();
  } else if (nb::object kept = take_written_tables(json_values); kept.is_valid()) {
    out["result"] = kept;
  } else {
    nb::dict tables;
    for (std::size_t i = 0; i < 3; ++i) {
      nb::object table = result[i];
      if (i == 0 && is_table(table)) table = table.attr("drop")("columns"_a = "mask");
      tables[kTableNames[i]] = table_records(table, json_values);
    }
    if (json_values) list_sets_in_order(tables);
    out["result"] = tables;
  }
  out["pipeline"] = pipeline;
  out["project"] = project;
  if (rca_config.is_none()) {
    out["rca_config"] = nb::none();
  } else {
    out["rca_config"] =
        json_values ? entities::py::loads(nb::cast<std::string>(rca_config.attr("model_dump_json")())) : rca_config;
  }
  return out;
}

nb::dict EntityTestResult::stored_tables() {
  nb::dict tables;
  bool wrote_text = false;
  for (std::size_t i = 0; i < 3; ++i) {
    nb::object table = result[i];
    tables[kTableNames[i]] = is_table(table) ? json_records(table, i == 0, true, &wrote_text) : nb::dict();
  }
  list_sets_in_order(tables);
  // A cell written as its text is written otherwise on the wire, so such tables are not kept.
  const bool keep = keep_written_tables && !wrote_text;
  kept_result_ = keep ? result : nb::object();
  kept_tables_ = keep ? nb::object(tables) : nb::object();
  return tables;
}

nb::object EntityTestResult::take_written_tables(bool json_values) {
  nb::object kept = std::move(kept_tables_);
  const bool same = kept_result_.is_valid() && kept_result_.is(result);
  forget_written_tables();
  return json_values && same ? kept : nb::object();
}

void EntityTestResult::forget_written_tables() {
  kept_result_ = nb::object();
  kept_tables_ = nb::object();
}

std::string EntityTestResult::to_json() { return entities::py::dumps_python(build(true)); }

nb::dict EntityTestResult::wire_record() {
  nb::dict record = build(true);
  // The parameters are the test's own objects: the record holds their JSON values, apart
  // from them, as every other field's are.
  record["test_params"] = common::py::json_loads(common::py::json_dumps(test_params));
  return record;
}

nb::dict EntityTestResult::to_dict() { return build(false); }

nb::object EntityTestResult::get_results_features() const {
  nb::object issues = result[1];  // a record without a result has no triple to read
  nb::set features;
  if (is_table(issues) && PySequence_Contains(issues.attr("columns").ptr(), nb::str("feature").ptr()) == 1) {
    for (nb::handle feature : issues["feature"].attr("dropna")()) features.add(feature);
  }
  return features;
}

nb::dict EntityTestResult::get_test_results_summary(nb::handle terminal_features_set, bool features_grouped) const {
  if (test.is_none()) return nb::dict();
  nb::dict details = nb::borrow<nb::dict>(test.attr("get_test_details")());
  nb::object summary = result[2];
  nb::object issues = result[1];
  nb::object results_summary;
  if (is_table(summary)) {
    nb::object first = summary.attr("iloc")[0];
    nb::dict map;
    map["issue"] = first.attr("name");
    nb::list features;
    features.append(entities::py::new_list(first["features"]));
    map["features"] = features;
    nb::list measure;
    measure.append(first["measure"]);
    map["measure"] = measure;
    if (is_table(issues)) {
      nb::object first_issue = issues.attr("iloc")[0];
      // Read as objects first: an item that is missing raises here, as an ordinary error.
      nb::object value = first_issue["value"];
      map["value"] = value;
      // Issues that carry no threshold of their own (outliers, say) take the one that the
      // summary row decided with, or none.
      if (PySequence_Contains(issues.attr("columns").ptr(), nb::str("threshold").ptr()) == 1) {
        map["thresholds"] = first_issue["threshold"];
      } else {
        map["thresholds"] = first.attr("get")("threshold");
      }
    }
    results_summary = map;
  } else {
    results_summary = nb::str("No compatible results found");
  }
  details["results_summary"] = results_summary;
  details["terminal_features_set"] = terminal_features_set;
  details["features_grouped"] = features_grouped;
  return details;
}

std::size_t EntityTestResult::number_of_issues() const {
  if (result.is_none()) return 0;
  nb::object issues = result[1];
  if (!is_table(issues)) return 0;
  return nb::len(issues);
}

bool EntityTestResult::equals(nb::handle other) const {
  if (!nb::isinstance<EntityTestResult>(other)) return false;
  const EntityTestResult& that = nb::cast<const EntityTestResult&>(other);
  return values_equal(run_id, that.run_id) && values_equal(test_name, that.test_name) &&
         values_equal(test_params, that.test_params) && values_equal(test_started, that.test_started) &&
         values_equal(test_finished, that.test_finished) && test_ran == that.test_ran &&
         values_equal(result, that.result) && values_equal(pipeline, that.pipeline) &&
         values_equal(project, that.project) && values_equal(rca_config, that.rca_config) &&
         values_equal(test, that.test);
}

Py_hash_t EntityTestResult::hash() const {
  Py_hash_t h = PyObject_Hash(run_id.ptr());
  if (h == -1 && PyErr_Occurred()) throw nb::python_error();
  return h;
}

int EntityTestResult::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, run_id, test_name, test_params, test_started, test_finished, result,
                               pipeline, project, rca_config, test, kept_result_, kept_tables_);
}

void EntityTestResult::clear() {
  for (nb::object* field : {&run_id, &test_name, &test_params, &test_started, &test_finished, &result, &pipeline,
                            &project, &rca_config, &test}) {
    *field = nb::none();
  }
  forget_written_tables();
}

}  // namespace pellar::engine::entities::results::py
