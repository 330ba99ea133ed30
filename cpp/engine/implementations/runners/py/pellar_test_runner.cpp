#include "engine/implementations/runners/py/pellar_test_runner.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/uuid.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/implementations/runners/py/labelled_rows.hpp"
#include "engine/implementations/runners/test_road.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/interfaces/py/scan_result_contract.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/db/py/handlers.hpp"
#include "core/models/py/base_model.hpp"
#include "core/projects/py/project.hpp"

namespace pellar::engine::implementations::runners::py {
namespace {

using namespace nb::literals;

nb::object logger() { return common::py::cached_module("logging").attr("getLogger")(kTestRunnerModule); }

nb::object utc_now() {
  nb::module_ datetime = common::py::cached_module("datetime");
  return datetime.attr("datetime").attr("now")(datetime.attr("timezone").attr("utc"));
}

bool has_key(nb::handle mapping, const char* key) { return common::py::sequence_contains(mapping, nb::str(key)); }

nb::object get_or_none(nb::handle mapping, const char* key) {
  return has_key(mapping, key) ? nb::object(mapping[key]) : nb::none();
}

// The road of a test's category. The members of the enumeration are texts, so a member
// and its text read alike; any other value is no category the runner knows.
runners::TestRoad road_of(nb::handle category) {
  std::optional<entities::test_config::Category> known;
  if (PyUnicode_Check(category.ptr())) {
    known = entities::enum_from_text<entities::test_config::Category>(entities::test_config::kCategoryMembers,
                                                                      common::py::utf8_of(category));
  }
  return runners::test_road(known);
}

// Runs `body`; an ordinary error (an `Exception`, native ones included) comes back as its
// Python exception object, anything else (interrupts, exits) passes through.
template <typename Body>
nb::object ordinary_error_of(Body body) {
  try {
    body();
    return nb::object();
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return common::py::exception_value(e);
  } catch (const std::exception&) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error)) throw;
    return error;
  }
}

// A general error whose argument is the two-item list [general error(first), caught],
// caused by the caught error.
[[noreturn]] void raise_wrapped(const char* first, nb::handle caught) {
  nb::handle exception_type(PyExc_Exception);
  nb::list items;
  items.append(exception_type(first));
  items.append(caught);
  nb::object error = exception_type(items);
  PyException_SetCause(error.ptr(), nb::borrow(caught).release().ptr());
  PyErr_SetObject(exception_type.ptr(), error.ptr());
  throw nb::python_error();
}

nb::object as_frame(nb::handle table) {
  nb::object series_type = common::py::cached_module("pandas").attr("Series");
  if (nb::isinstance(table, series_type)) return table.attr("to_frame")();
  return nb::borrow(table);
}

nb::object squeezed_table(nb::handle state) {
  if (state.is_none()) return nb::none();
  return state.attr("dataframe").attr("squeeze")();
}

nb::object table_or_none(nb::handle state) {
  if (state.is_none()) return nb::none();
  return state.attr("dataframe");
}

nb::object first_or_none(nb::handle states) {
  if (states.is_none() || nb::len(states) == 0) return nb::none();
  return states[nb::int_(0)];
}

// Unpacks the scan's answer into exactly three tables, as Python's unpacking would.
[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw nb::python_error();
}

nb::tuple three_tables(nb::handle answer) {
  PyObject* converted = PySequence_Tuple(answer.ptr());
  if (converted == nullptr) throw nb::python_error();
  nb::tuple items = nb::steal<nb::tuple>(converted);
  if (auto error = runners::three_tables_error(nb::len(items))) raise_python(PyExc_ValueError, *error);
  return items;
}

// The snapshot's answer for a "great_expectations" test, or None when the alias names no
// expectation that the validator registers.
nb::object run_expectation(nb::handle snapshot, const std::string& alias, nb::handle options) {
  nb::object validator = snapshot.attr("get_validator")();
  if (alias.rfind("expect_", 0) != 0) return nb::none();
  nb::object registered = validator.attr("list_available_expectation_types")();
  if (PySequence_Contains(registered.ptr(), nb::str(alias.c_str()).ptr()) != 1) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::none();
  }
  nb::object expectation = nb::getattr(validator, alias.c_str(), nb::none());
  if (expectation.is_none()) return nb::none();
  expectation(**nb::borrow<nb::dict>(options));
  return three_tables(snapshot.attr("scan_expectations")("validator"_a = validator));
}

// A dataset always carries a target, and a builder given none takes the table's last
// column. A scanned table whose label the test does not name is tested whole: its dataset's
// target is a constant column under a name the table lacks, so that every column of the
// user's table stays a feature.
nb::object stand_in_target(nb::handle frame) {
  std::vector<std::string> columns;
  for (nb::handle column : frame.attr("columns")) {
    if (PyUnicode_Check(column.ptr())) columns.push_back(common::py::utf8_of(column));
  }
  const std::string name = runners::stand_in_target_name(columns);
  return common::py::cached_module("pandas").attr("Series")(1, "index"_a = nb::object(frame.attr("index")),
                                                            "name"_a = name, "dtype"_a = "int64");
}

// A dataset built with a named label has it as its target. The feature drift test lists
// the numeric columns that the two tables share, and its scan compares features only,
// refusing a listed name that is not a feature of both; so a listed column that became
// either dataset's target is left out of its feature list.
void leave_out_targets(nb::dict& options, nb::handle dataset, nb::handle comparison) {
  if (!has_key(options, "features")) return;
  nb::object listed = options["features"];
  if (!nb::isinstance<nb::list>(listed)) return;
  nb::list kept;
  for (nb::handle name : listed) {
    bool target = false;
    for (nb::handle built : {dataset, comparison}) {
      if (!built.is_none() && nb::getattr(built, "target_name", nb::none()).equal(name)) target = true;
    }
    if (!target) kept.append(name);
  }
  options["features"] = kept;
}

// The dataset that the configuration tests must be one of the scan's: a configuration of an
// earlier scan names an object that this scan did not record. (Other bindings, which an RCA
// context gives every test it runs, are read only by the tests that use them.)
void check_tested_dataset(const nb::object& code_scan_results, nb::handle parameters) {
  nb::object id = get_or_none(parameters, "dataset");
  if (!common::py::truth(id) || !interfaces::py::recorded_data_state(code_scan_results, id).is_none()) return;
  raise_python(PyExc_ValueError, runners::unrecorded_dataset_message(nb::cast<std::string>(nb::repr(id))));
}

// The columns that a test's metadata keeps of its bound table `parameter_name`: its
// "features" entry, or None (the whole table).
nb::object kept_columns(nb::handle parameters_metadata, nb::handle parameter_name) {
  if (!nb::isinstance<nb::dict>(parameters_metadata)) return nb::none();
  const int found = PyDict_Contains(parameters_metadata.ptr(), parameter_name.ptr());
  if (found < 0) throw nb::python_error();
  if (found == 0) return nb::none();
  return parameters_metadata[parameter_name].attr("get")("features");
}

// A table above this many cells is built for each test anew rather than kept with the
// scan: the scan keeps a few built datasets, each with its own copy of the table.
constexpr Py_ssize_t kMostKeptCells = 1'000'000;

// The tests of one table share its dataset: one scan's tests bind the same state with the
// same columns and label again and again, and a build reads every cell. The scan result
// keeps the datasets, keyed by what a build reads: the tested state (by identity: the entry
// holds it, so no other object takes its identity while it is kept), the columns kept of it,
// the label's object and columns, and the named label. Only the scanner's own results keep
// them; a key that cannot be made (columns or a label that cannot be hashed) builds anew.
class KeptDatasets {
 public:
  KeptDatasets(nb::handle code_scan_results, nb::handle state, nb::handle parameters, nb::handle parameters_metadata,
               nb::handle features_name, nb::handle label_name) {
    if (!nb::isinstance<scanner::py::CodeScannerResult>(code_scan_results)) return;
    nb::object label = parameters.attr("get")("label");
    if (!label.is_none() && !nb::isinstance<nb::str>(label)) return;
    nb::object label_object = parameters.attr("get")(label_name);
    nb::object key = nb::make_tuple(nb::int_(reinterpret_cast<std::uintptr_t>(state.ptr())),
                                    hashable(kept_columns(parameters_metadata, features_name)), label_object,
                                    hashable(kept_columns(parameters_metadata, label_name)), label);
    if (PyObject_Hash(key.ptr()) == -1) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
      PyErr_Clear();
      return;
    }
    result_ = &nb::cast<scanner::py::CodeScannerResult&>(code_scan_results);
    key_ = std::move(key);
  }

  /// The datasets of a model test bound by its model alone, built of the model's recorded
  /// features and labels (`features_state`, `labels_state`, either None): the tests of one
  /// model share them, apart from the builds of the same states that other tests bind.
  KeptDatasets(nb::handle code_scan_results, nb::handle features_state, nb::handle labels_state) {
    if (!nb::isinstance<scanner::py::CodeScannerResult>(code_scan_results)) return;
    result_ = &nb::cast<scanner::py::CodeScannerResult&>(code_scan_results);
    key_ = nb::make_tuple(nb::str("recorded by the model"),
                          nb::int_(reinterpret_cast<std::uintptr_t>(features_state.ptr())),
                          nb::int_(reinterpret_cast<std::uintptr_t>(labels_state.ptr())));
  }

  /// The dataset kept under the key, or an invalid object.
  nb::object find() const {
    if (result_ == nullptr) return nb::object();
    nb::object kept = result_->built_dataset(key_);
    return kept.is_valid() ? nb::object(nb::borrow<nb::tuple>(kept)[0]) : nb::object();
  }

  /// Keeps `dataset`, built of `features`, with the states it was built from.
  void keep(nb::handle dataset, nb::handle features, nb::handle state, nb::handle label_state) const {
    if (result_ == nullptr || dataset.is_none()) return;
    nb::object cells = nb::getattr(features, "size", nb::none());
    if (!PyLong_Check(cells.ptr()) || nb::cast<Py_ssize_t>(cells) > kMostKeptCells) return;
    result_->keep_built_dataset(key_, nb::make_tuple(dataset, state, label_state));
  }

 private:
  // A list of columns as a tuple, so that it can be part of a key.
  static nb::object hashable(nb::object columns) {
    if (!nb::isinstance<nb::list>(columns)) return columns;
    PyObject* items = PySequence_Tuple(columns.ptr());
    if (items == nullptr) throw nb::python_error();
    return nb::steal(items);
  }

  scanner::py::CodeScannerResult* result_ = nullptr;
  nb::object key_;
};

// The model step: the model wrapper, and the datasets it fills from its recorded data.
nb::object build_model(const nb::object& code_scan_results, nb::handle name, nb::handle parameters, nb::object& dataset,
                       nb::object& comparison) {
  nb::object model_id = get_or_none(parameters, "model");
  if (!common::py::truth(model_id)) return nb::none();
  nb::object model = nb::none();
  nb::object error = ordinary_error_of([&] {
    nb::object state = code_scan_results.attr("get_model_state_by_object_id")(model_id);
    if (state.is_none()) return;
    nb::object value = state.attr("value");
    model = nb::type<core::models::py::Model>()("model_architecture"_a = value, "model_fitted"_a = value);
    const runners::ModelDataPlan plan =
        runners::model_data_plan(nb::cast<std::string>(nb::str(name)), !dataset.is_none(), !comparison.is_none());
    nb::object first_validation = first_or_none(state.attr("validation_dataset"));
    nb::object first_labels = first_or_none(state.attr("validation_labels"));
    auto fill = [&](runners::ModelData source, nb::object& target) {
      if (source == runners::ModelData::kKept) return;
      if (source == runners::ModelData::kNothing) {
        target = nb::none();
        return;
      }
      const bool training = source == runners::ModelData::kTraining;
      nb::object features_state = training ? nb::object(state.attr("training_dataset")) : first_validation;
      nb::object labels_state = training ? nb::object(state.attr("training_labels")) : first_labels;
      const KeptDatasets kept(code_scan_results, features_state, labels_state);
      if (nb::object found = kept.find(); found.is_valid()) {
        target = found;
        return;
      }
      nb::object features = table_or_none(features_state);
      target = nb::type<core::datasets::py::SimpleDatasetBuilder>().attr("datasets")(
          "validation_features"_a = features, "validation_target"_a = squeezed_table(labels_state));
      kept.keep(target, features, features_state, labels_state);
    };
    fill(plan.dataset, dataset);
    fill(plan.comparison, comparison);
  });
  if (error.is_valid()) raise_wrapped(runners::kModelFailureText, error);
  return model;
}

}  // namespace

PellarV1ContextAwareRunner::PellarV1ContextAwareRunner(nb::object code_scan_results_, nb::object rca_recommender_,
                                                       nb::object telemetry_)
    : code_scan_results(std::move(code_scan_results_)),
      rca_recommender(std::move(rca_recommender_)),
      telemetry(std::move(telemetry_)) {}

nb::object PellarV1ContextAwareRunner::get_filtered_dataframe_or_series(nb::handle parameters_metadata,
                                                                        nb::handle adataframe_state,
                                                                        nb::handle parameter_name) {
  nb::object filter = kept_columns(parameters_metadata, parameter_name);
  nb::object table = adataframe_state.attr("dataframe");
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  if (nb::isinstance<nb::list>(filter) && nb::isinstance(table, frame_type)) {
    nb::set wanted = entities::py::new_set(filter);
    nb::list kept;
    for (nb::handle column : table.attr("columns")) {
      if (wanted.contains(column)) kept.append(column);
    }
    return table[kept];
  }
  return table;
}

nb::object PellarV1ContextAwareRunner::construct_v1_dataset(nb::handle code_scan_results,
                                                            nb::handle dataset_features_name,
                                                            nb::handle dataset_label_name, nb::handle parameters,
                                                            nb::handle parameters_metadata) {
  nb::object features_id = parameters.attr("get")(dataset_features_name);
  if (!common::py::truth(features_id)) return nb::none();
  nb::object dataset = nb::none();
  nb::object error = ordinary_error_of([&] {
    nb::object state = interfaces::py::recorded_data_state(code_scan_results, features_id);
    if (state.is_none()) return;
    const KeptDatasets kept(code_scan_results, state, parameters, parameters_metadata, dataset_features_name,
                            dataset_label_name);
    if (nb::object found = kept.find(); found.is_valid()) {
      dataset = found;
      return;
    }
    nb::object features = get_filtered_dataframe_or_series(parameters_metadata, state, dataset_features_name);
    nb::handle builder = nb::type<core::datasets::py::SimpleDatasetBuilder>();
    if (PySequence_Contains(parameters.ptr(), dataset_label_name.ptr()) == 1) {
      nb::object label_state = interfaces::py::recorded_data_state(code_scan_results, parameters[dataset_label_name]);
      if (!label_state.is_none()) {
        nb::object labels = get_filtered_dataframe_or_series(parameters_metadata, label_state, dataset_label_name);
        if (!labels.is_none()) {
          dataset = builder.attr("datasets")("validation_features"_a = labelled_rows(as_frame(features), state, labels,
                                                                                     label_state, code_scan_results),
                                             "validation_target"_a = labels);
          kept.keep(dataset, features, state, label_state);
          return;
        }
      }
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object label = parameters.attr("get")("label");
    if (!label.is_none() && !nb::isinstance<nb::str>(label)) {
      raise_python(PyExc_TypeError, runners::label_type_message(nb::cast<std::string>(nb::str(label.type()))));
    }
    nb::object frame = as_frame(features);
    if (label.is_none()) {
      dataset = builder.attr("dataset")("features"_a = frame, "target"_a = stand_in_target(frame));
    } else {
      dataset = builder.attr("dataset")("features"_a = frame, "label"_a = label);
    }
    kept.keep(dataset, features, state, nb::none());
  });
  if (error.is_valid()) {
    nb::handle dataset_error = common::py::python_error_type(common::ErrorKind::kDatasetError);
    const bool data_problem =
        nb::isinstance(error, dataset_error) || PyObject_IsInstance(error.ptr(), PyExc_ValueError) == 1;
    raise_wrapped(runners::dataset_failure_text(data_problem), error);
  }
  return dataset;
}

nb::object PellarV1ContextAwareRunner::run(nb::handle test_config, nb::handle, nb::handle logs_storage) const {
  nb::object alias = test_config.attr("alias");
  nb::handle result_type = nb::type<entities::results::py::EntityTestResult>();
  nb::object record = result_type("run_id"_a = common::py::new_uuid4(), "test_name"_a = alias,
                                  "test_params"_a = nb::object(test_config.attr("parameters")),
                                  "test_started"_a = utc_now(), "test"_a = test_config);
  nb::cast<entities::results::py::EntityTestResult&>(record).keep_written_tables = keep_written_tables;
  nb::object working = common::py::cached_module("copy").attr("deepcopy")(test_config);
  nb::object parameters = working.attr("parameters");
  const runners::TestRoad road = road_of(working.attr("category"));

  if (road == runners::TestRoad::kNative) {
    auto native_test = [&]() -> nb::object {
      try {
        nb::object test = working.attr("test");
        if (!test.is_none()) return test;
      } catch (nb::python_error& e) {
        if (!e.matches(PyExc_KeyError)) throw;
      }
      raise_python(PyExc_NotImplementedError,
                   runners::not_implemented_message(nb::cast<std::string>(nb::str(working.attr("name")))));
    };
    native_test();
    check_tested_dataset(code_scan_results, parameters);
    nb::object state = interfaces::py::recorded_data_state(code_scan_results, get_or_none(parameters, "dataset"));
    if (!has_key(parameters, "dataset")) raise_python(PyExc_KeyError, "dataset");
    // Native tests read the "dataset" state only: the other data bindings (which an RCA
    // context gives every test it runs) are not options of theirs.
    for (const char* key : runners::data_binding_keys()) {
      if (has_key(parameters, key)) nb::del(parameters[key]);
    }
    nb::dict options = nb::borrow<nb::dict>(entities::py::copy_dict(parameters));
    options["dataset"] = state;
    record.attr("result") = native_test()(**options);
    record.attr("test_ran") = true;
    record.attr("test_finished") = utc_now();
  } else {
    // The library's database records the test's dataset and snapshot as it records its scan:
    // its handlers are bound before the first of them is made, not only at the first scan.
    core::db::py::ensure_db_handlers();
    nb::object metadata = working.attr("metadata");
    nb::object parameters_metadata = get_or_none(metadata, "parameters");
    check_tested_dataset(code_scan_results, parameters);
    nb::object dataset = construct_v1_dataset(code_scan_results, nb::str("dataset"), nb::str("dataset_label"),
                                              parameters, parameters_metadata);
    nb::object comparison = construct_v1_dataset(code_scan_results, nb::str("comparison_dataset"),
                                                 nb::str("comparison_dataset_label"), parameters, parameters_metadata);
    nb::object model = build_model(code_scan_results, working.attr("name"), parameters, dataset, comparison);

    nb::object project = core::projects::py::open_project(alias, nb::bool_(true));
    nb::object snapshot = project.attr("snapshots")
                              .attr("create")("name"_a = alias, "dataset"_a = dataset,
                                              "comparison_dataset"_a = comparison, "model"_a = model);
    for (const char* key : runners::data_binding_keys()) {
      if (has_key(parameters, key)) nb::del(parameters[key]);
    }
    nb::dict options = nb::borrow<nb::dict>(entities::py::copy_dict(parameters));
    const std::string alias_text = nb::cast<std::string>(nb::str(alias));
    if (road == runners::TestRoad::kExpectation) {
      nb::object tables = run_expectation(snapshot, alias_text, options);
      record.attr("test_ran") = !tables.is_none();
      record.attr("test_finished") = utc_now();
      record.attr("result") = tables;
    } else {
      const std::string name = nb::cast<std::string>(nb::str(working.attr("name")));
      nb::object operation =
          runners::is_snapshot_scan_operation(name) ? nb::getattr(snapshot, name.c_str(), nb::none()) : nb::none();
      if (operation.is_none()) raise_python(PyExc_ValueError, runners::no_test_message(alias_text));
      if (name == "scan_drift_metrics") leave_out_targets(options, dataset, comparison);
      nb::tuple tables = three_tables(operation(**options));
      record.attr("test_ran") = true;
      record.attr("test_finished") = utc_now();
      record.attr("result") = tables;
    }
  }

  if (!logs_storage.is_none()) {
    record.attr("format_issue_summary")();
    logs_storage.attr("store")(record);
  }
  // The test ran and is stored: a failure to report it or to plan its analysis is logged,
  // and the record is still answered.
  if (!telemetry.is_none()) {
    nb::object error = ordinary_error_of([&] { telemetry.attr("event")("event_type"_a = "test", "label"_a = alias); });
    if (error.is_valid()) {
      logger().attr("warning")("Failed to record the test event: %s", common::py::exception_text(error));
    }
  }
  if (!rca_recommender.is_none()) {
    nb::object plan = nb::none();
    nb::object error = ordinary_error_of([&] { plan = rca_recommender.attr("recommend")(record); });
    if (error.is_valid()) {
      logger().attr("warning")("Failed to recommend an RCA configuration: %s", common::py::exception_text(error));
      plan = nb::none();
    }
    record.attr("rca_config") = plan;
  }
  return record;
}

int PellarV1ContextAwareRunner::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, code_scan_results, rca_recommender, telemetry);
}

void PellarV1ContextAwareRunner::clear() {
  code_scan_results = nb::none();
  rca_recommender = nb::none();
  telemetry = nb::none();
}

}  // namespace pellar::engine::implementations::runners::py
