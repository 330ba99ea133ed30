/*
 * Trains, stores and reloads two random forest regressors over past runs, one for execution time
 * and one for the number of expectations, and keeps the parameter bounds beside them. Construction
 * settles the model folder first, then loads the history table, then tries the saved models.
 * Training is done by scikit-learn, but what is kept is a ForestRegressor, a copy of the trees
 * that predicts and is written as JSON without it. Fitting and loading both fill the same two
 * model fields, which saving reads; None in a field means that there is no model yet.
 */
#include "engine/anomaly_detection/detectors/rules_engine/py/rules_optimizer.hpp"

#include "common/py/container_casters.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "common/py/file_bytes.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/anomaly_detection/detectors/candidate_grid.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"

namespace pellar::engine::anomaly_detection::detectors::rules_engine::py {
namespace {

using namespace nb::literals;
using json = nlohmann::ordered_json;

const common::py::Logger& log() {
  static const common::py::Logger logger(kRulesOptimizerModule);
  return logger;
}

using common::py::text_of;

using detectors::py::empty_frame;

std::string shape_text(nb::handle table) {
  const auto [rows, columns] = detectors::py::frame_shape(table);
  return "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

std::string path_join(const std::string& folder, const std::string& name) {
  return nb::cast<std::string>(common::py::cached_module("os.path").attr("join")(folder, name));
}

// `test` is the name of the os.path function to call; the callers here pass "exists", "isdir" and
// "isfile".
bool path_test(const char* test, const std::string& path) {
  return nb::cast<bool>(common::py::cached_module("os.path").attr(test)(path));
}

nb::object open_file(const std::string& path, const char* mode) {
  return common::py::cached_module("builtins").attr("open")(path, mode);
}

// Reads a model file: a forest stored as data, or a load error naming what it is not. The
// file's bytes are parsed as they are, so texts in it keep their UTF-8 form.
nb::object read_model(const std::string& path) {
  const nb::bytes bytes = common::py::read_file_bytes(nb::str(path.c_str()));
  // With exceptions off, a syntax error gives a discarded value, which the next line turns into
  // the load error. JSON that parses but does not describe a forest gets past that check and is
  // left to from_json.
  json value = json::parse(bytes.c_str(), bytes.c_str() + bytes.size(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw common::InvalidArgument("Not a forest model file of this format.");
  return nb::cast(ForestRegressor{ForestModel::from_json(value)});
}

void write_model(const std::string& path, nb::handle model) {
  // The text is complete before the file is opened. Mode "w" empties the file at once, so a
  // failure in to_json or dump after that point would cost the model already stored there.
  std::string text = nb::cast<const ForestRegressor&>(model).model.to_json().dump();
  nb::object file = open_file(path, "w");
  try {
    file.attr("write")(text);
  } catch (...) {
    // Closes the file on the failing path as well. The close for the normal path stands outside
    // the try, so it is not called a second time if it fails itself.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
}

// Rethrows the stored exception to learn its type. nb::python_error is itself a std::exception, so
// its branch must come first for the message to be taken from the Python exception value.
std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (nb::python_error& e) {
    return text_of(common::py::exception_value(e));
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A missing or unreadable model file is logged and does not stop construction. `field` is assigned
// only after read_model has succeeded, so otherwise it keeps its value and a later fit trains a
// new model. load_models, in contrast, passes such errors on.
void load_at_construction(nb::object& field, const std::string& path, const char* kind, const char* capitalised) {
  if (!path_test("exists", path)) {
    log().info(std::string("[INFO] ") + capitalised + " model file " + path +
               " not found. A new model will be trained.");
    return;
  }
  try {
    field = read_model(path);
    log().info(std::string("[INFO] Loaded ") + kind + " model from " + path);
  } catch (...) {
    log().error(std::string("[ERROR] Failed to load ") + kind + " model from " + path + ": " +
                error_text(std::current_exception()));
  }
}

// What differs between the two fits: the target column, the messages for a model already present
// and for empty data, and the start of the result line. Both callers fill it by position, so the
// order of the fields matters.
struct Training {
  const char* target;
  const char* skip;
  const char* empty;
  const char* result;
};

// Trains one forest and sets `field` and `results` together near the end, so an error in training
// leaves the earlier model and its results in place.
void fit_one(RulesEngineParamOptimizer& self, const Training& training, nb::handle drops, nb::object& field,
             nb::dict& results, bool overwrite) {
  // Tested before the data, so a model loaded from disk is accepted even when there is no history
  // to train on.
  if (!field.is_none() && !overwrite) {
    log().info(training.skip);
    return;
  }
  if (empty_frame(self.data)) throw nb::value_error(training.empty);
  nb::object target = self.data[training.target];
  std::vector<std::string> dropped;
  for (nb::handle name : drops) {
    // The Python list may hold any object; entries that are not text are passed over.
    if (nb::isinstance<nb::str>(name)) dropped.push_back(text_of(name));
  }
  const nb::list labels = common::py::as_list(self.data.attr("columns"));
  std::vector<std::optional<std::string>> names;
  // A label that is not text keeps its place as nullopt, so the positions that training_columns
  // returns still index into `labels`.
  for (nb::handle label : labels)
    names.push_back(nb::isinstance<nb::str>(label) ? std::optional(text_of(label)) : std::nullopt);
  nb::list features;
  for (std::size_t position : training_columns(names, dropped)) features.append(labels[position]);
  nb::object table = self.data[features];
  nb::object forest = common::py::cached_module("sklearn.ensemble")
                          .attr("RandomForestRegressor")("n_estimators"_a = 100, "random_state"_a = self.random_state,
                                                         "oob_score"_a = true);
  nb::object scores = common::py::cached_module("sklearn.model_selection")
                          .attr("cross_val_score")(forest, table, target, "cv"_a = 5, "scoring"_a = "r2");
  // cross_val_score fits clones and leaves `forest` itself unfitted. This fit on all rows must
  // come before the out-of-bag score, the importances and the trees are read.
  forest.attr("fit")(table, target);
  nb::object oob = forest.attr("oob_score_");
  nb::dict columns_of_table;
  columns_of_table["Feature"] = features;
  // scikit-learn gives the importances in the order of the training columns, so they line up with
  // `features`; the sort comes after the two are joined in one frame.
  columns_of_table["Importance"] = forest.attr("feature_importances_");
  nb::object importances = common::py::cached_module("pandas")
                               .attr("DataFrame")(columns_of_table)
                               .attr("sort_values")("Importance", "ascending"_a = false);
  nb::dict record;
  record["cv_r2_mean"] = common::py::as_float(scores.attr("mean")());
  record["cv_r2_std"] = common::py::as_float(scores.attr("std")());
  record["oob_r2"] = common::py::as_float(oob);
  record["feature_importances"] = importances;
  field = nb::cast(ForestRegressor::from_sklearn(forest, features));
  results = record;
  // Rounds for the log line only: 0.91234 is logged as 0.9123, while the record keeps the full
  // value.
  nb::object format = nb::str("{:.4f}").attr("format");
  log().info(std::string(training.result) + text_of(format(record["oob_r2"])) +
             ", CV R^2 mean=" + text_of(format(record["cv_r2_mean"])));
}

}  // namespace

// Each entry is a (low, high) pair. The constructor installs these, and
// derive_param_bounds_from_csv replaces the whole dict.
nb::dict default_param_bounds() {
  nb::dict bounds;
  bounds["lam"] = nb::make_tuple(25, 75);
  bounds["mu"] = nb::make_tuple(15, 45);
  bounds["k"] = nb::make_tuple(5, 15);
  bounds["c_r"] = nb::make_tuple(0.425, 1.275);
  // In doubles 0.6 * 3 is 1.7999999999999998, so writing 1.8 here would shift the bound slightly.
  bounds["c_a"] = nb::make_tuple(0.6, 0.6 * 3);
  bounds["max_iters"] = nb::make_tuple(1, 20);
  return bounds;
}

nb::object ForestRegressor::predict(nb::handle table) const {
  nb::module_ np = common::py::cached_module("numpy");
  nb::object values;
  if (nb::hasattr(table, "columns")) {
    std::vector<std::string> names;
    for (nb::handle column : table.attr("columns")) names.push_back(text_of(column));
    // Order counts as well as spelling: the values are handed on without names, and the trees pick
    // a feature by its position. Input without a `columns` attribute skips this check and is
    // tested by size alone.
    if (names != model.feature_names) {
      throw nb::value_error("The feature names should match those that were passed during fit.");
    }
    values = table.attr("to_numpy")("dtype"_a = "float64");
  } else {
    values = np.attr("asarray")(table, "dtype"_a = "float64");
  }
  const std::size_t width = model.feature_names.size();
  // ravel lays the table out row by row, and the row count is recovered from the width: a table of
  // 2 rows and 3 features gives 6 numbers, and 6 / 3 = 2 rows.
  const std::vector<double> matrix = pellar::core::datasets::py::to_doubles(values.attr("ravel")());
  // The width is tested first, because a remainder by zero is undefined; a model without features
  // therefore ends in this error.
  if (width == 0 || matrix.size() % width != 0)
    throw nb::value_error("The table does not have one column per feature.");
  return pellar::core::datasets::py::to_numpy(model.predict(matrix, matrix.size() / width));
}

nb::object ForestRegressor::feature_names() const {
  nb::list names;
  for (const std::string& name : model.feature_names) names.append(name);
  // The object dtype keeps the names as Python strings, where NumPy would otherwise make a
  // fixed-width text array.
  return common::py::cached_module("numpy").attr("asarray")(names, "dtype"_a = "object");
}

ForestRegressor ForestRegressor::from_sklearn(nb::handle forest, nb::handle feature_names) {
  ForestRegressor out;
  // Names must come in the order of the training columns, because the feature numbers in the trees
  // refer to that order.
  for (nb::handle name : feature_names) out.model.feature_names.push_back(text_of(name));
  for (nb::handle estimator : forest.attr("estimators_")) {
    nb::object tree = estimator.attr("tree_");
    auto integers = [&](const char* name) {
      // The view and its owner end with this lambda, so the numbers are copied into a vector that
      // no longer depends on the scikit-learn tree.
      nb::object owner;
      const std::span<const std::int64_t> view = pellar::core::datasets::py::positions_view(tree.attr(name), owner);
      return std::vector<std::int64_t>(view.begin(), view.end());
    };
    // These arrays run in parallel, with one entry per node. In scikit-learn's layout the children
    // are node numbers, and a leaf has -1 for both.
    RegressionTree t;
    t.children_left = integers("children_left");
    t.children_right = integers("children_right");
    t.feature = integers("feature");
    t.threshold = pellar::core::datasets::py::to_doubles(tree.attr("threshold"));
    // One output: the node values are (nodes, 1, 1).
    t.value = pellar::core::datasets::py::to_doubles(tree.attr("value").attr("ravel")());
    out.model.trees.push_back(std::move(t));
  }
  return out;
}

RulesEngineParamOptimizer::RulesEngineParamOptimizer(std::string data_path_, nb::object drop_time,
                                                     nb::object drop_expectations, double time_threshold_,
                                                     std::string model_output_dir_, std::string time_model_filename_,
                                                     std::string expectations_model_filename_,
                                                     std::int64_t random_state_)
    : data_path(std::move(data_path_)),
      time_threshold(time_threshold_),
      model_output_dir(std::move(model_output_dir_)),
      time_model_filename(std::move(time_model_filename_)),
      expectations_model_filename(std::move(expectations_model_filename_)),
      random_state(random_state_) {
  // None leaves the field as its declaration initialises it.
  if (!drop_time.is_none()) columns_to_drop_time = nb::list(drop_time);
  if (!drop_expectations.is_none()) columns_to_drop_expectations = nb::list(drop_expectations);
  // A path that is not an existing folder is not created; a temporary folder takes its place.
  // Models saved there go when remove_temp_dir runs, so they do not outlive this object. This must
  // be settled before the model paths are joined below.
  if (!path_test("isdir", model_output_dir)) {
    temp_model_dir = common::py::cached_module("tempfile").attr("TemporaryDirectory")();
    model_output_dir = text_of(temp_model_dir.attr("name"));
  }
  nb::module_ pd = common::py::cached_module("pandas");
  // An empty frame stands for no history, so `data` is a DataFrame whether or not a file is found,
  // and fitting can report the lack of data itself.
  data = pd.attr("DataFrame")();
  if (!data_path.empty()) {
    if (path_test("isfile", data_path)) {
      data = pd.attr("read_csv")(data_path);
      log().info("[INFO] Historical data loaded from " + data_path + ", shape=" + shape_text(data));
    } else {
      log().warning("[WARN] Provided data_path='" + data_path + "' not found. Starting with empty data.");
    }
  }
  if (!empty_frame(data)) {
    nb::list keep;
    // Known columns that the file lacks are passed over. The kept ones take the order of
    // history_columns(), not that of the file.
    for (const std::string& name : history_columns()) {
      if (common::py::sequence_contains(data.attr("columns"), nb::str(name.c_str())))
        keep.append(nb::str(name.c_str()));
    }
    data = data[keep];
    log().info("[INFO] Restricting data to relevant columns: " +
               (nb::len(keep) == 0 ? std::string("set()") : text_of(nb::repr(nb::set(keep)))));
  }
  // None must be in place before the load attempts, which leave the field alone on failure.
  // fit_one and save_models both ask for None to see whether a model exists.
  rf_time_model = nb::none();
  rf_expectations_model = nb::none();
  load_at_construction(rf_time_model, path_join(model_output_dir, time_model_filename), "time", "Time");
  load_at_construction(rf_expectations_model, path_join(model_output_dir, expectations_model_filename), "expectations",
                       "Expectations");
  param_bounds = default_param_bounds();
}

void RulesEngineParamOptimizer::fit_time_model(bool overwrite) {
  fit_one(*this,
          {"execution_time", "[INFO] Time regressor already fitted; skipping re-training.",
           "[ERROR] No historical data to train time regressor.", "[INFO] Time Regressor => OOB R^2="},
          columns_to_drop_time, rf_time_model, time_model_results, overwrite);
}

void RulesEngineParamOptimizer::fit_expectations_model(bool overwrite) {
  fit_one(*this,
          {"num_expectations", "[INFO] Expectations regressor already fitted; skipping re-training.",
           "[ERROR] No historical data to train expectations regressor.", "[INFO] Expectations Regressor => OOB R^2="},
          columns_to_drop_expectations, rf_expectations_model, expectations_model_results, overwrite);
}

// The time model goes first. If its fit throws, the expectations fit is not reached; if the second
// throws, the new time model stays.
void RulesEngineParamOptimizer::fit_all_models(bool overwrite) {
  fit_time_model(overwrite);
  fit_expectations_model(overwrite);
}

void RulesEngineParamOptimizer::save_models() const {
  std::string time_path = path_join(model_output_dir, time_model_filename);
  // Each model is handled on its own, so a missing one gives a warning and the other is still
  // written. load_models, however, needs both files.
  if (!rf_time_model.is_none()) {
    write_model(time_path, rf_time_model);
    log().info("[INFO] Time regressor saved to " + time_path);
  } else {
    log().warning("[WARN] No time regressor in memory to save.");
  }
  std::string expectations_path = path_join(model_output_dir, expectations_model_filename);
  if (!rf_expectations_model.is_none()) {
    write_model(expectations_path, rf_expectations_model);
    log().info("[INFO] Expectations regressor saved to " + expectations_path);
  } else {
    log().warning("[WARN] No expectations regressor in memory to save.");
  }
}

void RulesEngineParamOptimizer::load_models() {
  std::string time_path = path_join(model_output_dir, time_model_filename);
  std::string expectations_path = path_join(model_output_dir, expectations_model_filename);
  if (!path_test("isfile", time_path) || !path_test("isfile", expectations_path)) {
    // nb::python_error takes over the error that is currently set, so the error must be set before
    // the throw; Python callers then see a FileNotFoundError.
    PyErr_SetString(PyExc_FileNotFoundError, "[ERROR] Could not find model PKLs.");
    throw nb::python_error();
  }
  // Both are read before either is kept: a bad second file leaves the first field as it was.
  nb::object time_model = read_model(time_path);
  nb::object expectations_model = read_model(expectations_path);
  rf_time_model = time_model;
  rf_expectations_model = expectations_model;
  log().info("[INFO] Time & expectations regressors loaded from disk.");
}

void RulesEngineParamOptimizer::derive_param_bounds_from_csv() {
  nb::dict bounds;
  for (const char* name : {"lam", "mu", "k", "c_r", "c_a", "max_iters"}) {
    // A column that is absent gets no entry, and the defaults do not fill the gap: with an empty
    // table the bounds end up as an empty dict.
    if (!common::py::sequence_contains(data.attr("columns"), nb::str(name))) continue;
    nb::object column = data[name];
    nb::object low = column.attr("min")();
    nb::object high = column.attr("max")();
    // min and max may return NumPy scalars; item() turns them into plain Python numbers. A column
    // with 30, 55 and 40 gives the pair (30, 55).
    if (nb::hasattr(low, "item")) low = low.attr("item")();
    if (nb::hasattr(high, "item")) high = high.attr("item")();
    bounds[name] = nb::make_tuple(low, high);
  }
  param_bounds = bounds;
  log().info("[INFO] Derived param bounds: " + text_of(nb::repr(param_bounds)));
}

// Names the same nine fields that clear resets. A Python field added to the class belongs in both,
// or the collector cannot find or break a cycle that runs through it.
int RulesEngineParamOptimizer::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, columns_to_drop_time, columns_to_drop_expectations, temp_model_dir, data,
                               rf_time_model, rf_expectations_model, time_model_results, expectations_model_results,
                               param_bounds);
}

RulesEngineParamOptimizer::~RulesEngineParamOptimizer() { remove_temp_dir(); }

void RulesEngineParamOptimizer::remove_temp_dir() noexcept {
  // A null or None field means there is no folder to remove. clear leaves the field null, so the
  // destructor does nothing on its later call. Once the interpreter has shut down, no Python call
  // may be made.
  if (!temp_model_dir.is_valid() || temp_model_dir.is_none() || !Py_IsInitialized()) return;
  // May run while an exception is being raised: that exception is kept aside meanwhile.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    temp_model_dir.attr("cleanup")();
  } catch (...) {
    // The function is noexcept and runs in the destructor, so a failed cleanup is dropped here;
    // letting it escape would end the process.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

void RulesEngineParamOptimizer::clear() {
  // Must come first, because it calls a method of the temp_model_dir object that the next line
  // drops.
  remove_temp_dir();
  temp_model_dir = data = rf_time_model = rf_expectations_model = nb::object();
  columns_to_drop_time = columns_to_drop_expectations = nb::list();
  time_model_results = expectations_model_results = param_bounds = nb::dict();
}

}  // namespace pellar::engine::anomaly_detection::detectors::rules_engine::py
