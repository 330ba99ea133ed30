#include "core/expectations/py/expectations_bridge.hpp"

#include <limits>
#include <mutex>
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gil_safe_mutex.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::expectations::py {
namespace {

using namespace nb::literals;

constexpr const char* kBaseTypesModule = "great_expectations.data_context.types.base";
constexpr const char* kContextModule = "great_expectations.data_context";

// Guards the validator and context caches: building a validator calls into the library,
// and two threads asking for one dataset's validator must get the same one.
common::py::GilSafeRecursiveMutex cache_mutex;

constexpr const char* kNativeModuleKey = "expectations.module";

// Looked up at each call: a host or test may replace the loaded library `gx` in the public module.
nb::module_ bridge() { return common::py::import_module(kExpectationsModule); }

nb::handle builtins() { return common::py::cached_module("builtins"); }

[[noreturn]] void raise_import_error(const char* message) {
  PyErr_SetString(PyExc_ImportError, message);
  throw nb::python_error();
}

// The package's requirement of its "expectations" extra as its metadata states it (such as
// great_expectations==0.18.8), or the library's name where the metadata cannot be read.
std::string expectations_requirement() {
  try {
    nb::object requirements = common::py::cached_module("importlib.metadata").attr("requires")("pellar_navlet");
    if (!requirements.is_none()) {
      for (nb::handle requirement : requirements) {
        const std::string text = nb::cast<std::string>(nb::str(requirement));
        if (text.rfind("great_expectations", 0) != 0 && text.rfind("great-expectations", 0) != 0) continue;
        std::string kept = text.substr(0, text.find(';'));
        while (!kept.empty() && kept.back() == ' ') kept.pop_back();
        return kept;
      }
    }
  } catch (nb::python_error& error) {
    // The package's metadata is missing (a copy of the sources on the path): the name still says what to install.
    if (!error.matches(PyExc_Exception)) throw;
  }
  return "great_expectations";
}

void require_library_and_pandas_dataset(nb::handle dataset) {
  nb::module_ module = bridge();
  if (module.attr("gx").is(module.attr("NO_GE_MODULE"))) {
    const std::string message =
        "Great Expectations module must be installed to use this functionality: install the "
        "package's extra with pip install 'pellar_navlet[expectations]' (" +
        expectations_requirement() + ").";
    raise_import_error(message.c_str());
  }
  if (!nb::isinstance<datasets::py::BasePandasDatasetMixin>(dataset)) {
    throw common::TypeMismatch("We can only operate on PELLAR Pandas datasets");
  }
}

nb::object new_in_memory_context() {
  nb::module_ types = common::py::import_module(kBaseTypesModule);
  nb::object defaults = types.attr("InMemoryStoreBackendDefaults")();
  // Without the library's usage statistics: they would post to its makers from the user's
  // process, start a thread and put a SIGINT and a SIGTERM handler of their own in front of
  // the process's for every context (one per dataset).
  nb::object no_statistics = types.attr("AnonymizedUsageStatisticsConfig")("enabled"_a = false);
  // Nor its progress bars: tqdm draws them on the process's standard error and can leave its
  // monitor thread running after them.
  nb::object no_progress_bars =
      types.attr("ProgressBarsConfig")("globally"_a = false, "profilers"_a = false, "metric_calculations"_a = false);
  nb::object config = types.attr("DataContextConfig")("store_backend_defaults"_a = defaults,
                                                      "anonymous_usage_statistics"_a = no_statistics,
                                                      "progress_bars"_a = no_progress_bars);
  return common::py::import_module(kContextModule).attr("EphemeralDataContext")("project_config"_a = config);
}

bool is_mapping(nb::handle value) {
  return PyObject_IsInstance(value.ptr(), common::py::cached_module("collections.abc").attr("Mapping").ptr()) == 1;
}

using common::py::text_of;

// Only names that start with "expect_" and that the library registers as expectations are
// called: a suite comes from files and from the daemon's channel, and any other member of a
// validator (saving, exporting ...) must not be reachable through it.
void check_expectation_names(nb::handle validator, nb::handle json_suite) {
  nb::set registered = common::py::as_set(validator.attr("list_available_expectation_types")());
  for (nb::handle entry : json_suite) {
    for (nb::handle name : nb::iter(entry)) {
      const bool allowed = nb::isinstance<nb::str>(name) && nb::cast<std::string>(name).rfind("expect_", 0) == 0 &&
                           registered.contains(name);
      if (!allowed) {
        throw common::InvalidArgument(nb::cast<std::string>(nb::repr(name)) +
                                      " is not an expectation of the validator.");
      }
    }
  }
}

nb::object subtract(nb::handle a, nb::handle b) {
  PyObject* result = PyNumber_Subtract(a.ptr(), b.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

nb::object add(nb::handle a, nb::handle b) {
  PyObject* result = PyNumber_Add(a.ptr(), b.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

nb::object multiply(nb::handle a, nb::handle b) {
  PyObject* result = PyNumber_Multiply(a.ptr(), b.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

}  // namespace

nb::object load_validator_library(nb::handle no_module) {
  // The library warns about its own dependencies while it loads; that is not the caller's
  // concern, so those warnings are not shown (nor raised where warnings are errors).
  nb::object guard = common::py::cached_module("warnings").attr("catch_warnings")();
  guard.attr("__enter__")();
  nb::object library;
  bool missing = false;
  try {
    common::py::cached_module("warnings").attr("simplefilter")("ignore");
    library = common::py::import_module("great_expectations");
    nb::module_ types = common::py::import_module(kBaseTypesModule);
    nb::module_ contexts = common::py::import_module(kContextModule);
    missing = !nb::hasattr(types, "DataContextConfig") || !nb::hasattr(types, "InMemoryStoreBackendDefaults") ||
              !nb::hasattr(types, "AnonymizedUsageStatisticsConfig") || !nb::hasattr(contexts, "EphemeralDataContext");
  } catch (nb::python_error& error) {
    guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
    if (!error.matches(PyExc_ImportError)) throw;
    return nb::borrow(no_module);
  }
  guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
  return missing ? nb::borrow(no_module) : library;
}

nb::object make_expectation_result_type() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object optional_text = typing.attr("Optional")[builtins().attr("str")];
  nb::object optional_count = typing.attr("Optional")[builtins().attr("int")];
  nb::object fields = nb::make_tuple(
      nb::make_tuple("success", builtins().attr("bool")), nb::make_tuple("name", builtins().attr("str")),
      nb::make_tuple("column", optional_text), nb::make_tuple("count", optional_count),
      nb::make_tuple("failed", optional_count),
      nb::make_tuple("threshold",
                     typing.attr("Tuple")[nb::make_tuple(builtins().attr("float"), builtins().attr("float"))]));
  nb::object type = typing.attr("NamedTuple")("ExpectationResult", fields);
  type.attr("__module__") = kExpectationsModule;
  type.attr("__doc__") = "Normalised expectation result: one expectation of a validation run.";
  return type;
}

nb::object get_validator(nb::handle dataset, nb::handle context) {
  require_library_and_pandas_dataset(dataset);
  std::lock_guard<common::py::GilSafeRecursiveMutex> lock(cache_mutex);
  nb::module_ module = bridge();
  nb::object validators = module.attr("_VALIDATORS_BY_DATASET");
  nb::object contexts = module.attr("_CONTEXTS_BY_DATASET");
  nb::object cached = validators.attr("get")(dataset);
  // A cached validator serves the dataset's own context, and a caller's context only when
  // it is that same context.
  if (!cached.is_none() && (context.is_none() || cached.attr("data_context").is(context))) return cached;
  nb::object chosen = nb::borrow(context);
  if (chosen.is_none()) chosen = contexts.attr("get")(dataset);
  if (chosen.is_none()) chosen = new_in_memory_context();
  nb::object batch_request = get_batch_request(dataset, chosen);
  chosen.attr("add_or_update_expectation_suite")("expectation_suite_name"_a = kExpectationSuiteName);
  nb::object validator = chosen.attr("get_validator")(
      "datasource_name"_a = kDatasetName, "data_asset_name"_a = kDataAssetName, "batch_request"_a = batch_request,
      "expectation_suite_name"_a = kExpectationSuiteName);
  validator.attr("interactive_evaluation") = false;
  validators[dataset] = validator;
  contexts[dataset] = chosen;
  return validator;
}

nb::object get_context(nb::handle dataset) {
  require_library_and_pandas_dataset(dataset);
  std::lock_guard<common::py::GilSafeRecursiveMutex> lock(cache_mutex);
  nb::object known = bridge().attr("_CONTEXTS_BY_DATASET").attr("get")(dataset);
  if (!known.is_none()) return known;
  return get_validator(dataset, nb::none()).attr("data_context");
}

nb::object get_batch_request(nb::handle dataset, nb::handle context) {
  if (!common::py::truth(context.attr("datasources").attr("__contains__")(kDatasetName))) {
    context.attr("sources").attr("add_pandas")("name"_a = kDatasetName);
  }
  nb::object source = context.attr("datasources")[kDatasetName];
  if (!common::py::sequence_contains(common::py::as_list(source.attr("get_asset_names")()), nb::str(kDatasetName))) {
    source.attr("add_dataframe_asset")("dataframe"_a = dataset.attr("to_dataframe")(), "name"_a = kDatasetName);
  }
  nb::object asset = source.attr("get_asset")(kDatasetName);
  return asset.attr("build_batch_request")("dataframe"_a = dataset.attr("to_dataframe")());
}

void check_suite_shape(nb::handle json_suite) {
  const char* example = "such as [{'expect_column_values_to_not_be_null': {'column': 'age'}}]";
  if (!nb::isinstance<nb::list>(json_suite) && !nb::isinstance<nb::tuple>(json_suite)) {
    throw common::TypeMismatch(std::string("json_suite is a list of expectations, each a mapping of an expectation's "
                                           "name to its arguments, ") +
                               example + "; got " + text_of(nb::repr(json_suite)) + ".");
  }
  for (nb::handle entry : json_suite) {
    if (!is_mapping(entry)) {
      throw common::TypeMismatch(std::string("Each expectation of json_suite is a mapping of its name to its "
                                             "arguments, ") +
                                 example + "; got " + text_of(nb::repr(entry)) + ".");
    }
  }
}

void add_json_suite_to_validator(nb::handle validator, nb::handle json_suite) {
  check_suite_shape(json_suite);
  nb::list suite = common::py::as_list(json_suite);
  check_expectation_names(validator, suite);
  for (nb::handle entry : suite) {
    for (nb::handle item : entry.attr("items")()) {
      nb::object name = item[nb::int_(0)];
      nb::object value = item[nb::int_(1)];
      nb::dict arguments;
      if (is_mapping(value)) {
        arguments = nb::borrow<nb::dict>(builtins().attr("dict")(value));
      } else {
        arguments["column"] = value;
      }
      nb::getattr(validator, name)(**arguments);
    }
  }
}

nb::list expectations_from_data_profile(nb::handle record, nb::handle margin) {
  const double fraction = nb::cast<double>(common::py::as_float(margin));
  if (!(fraction >= 0.0 && fraction <= 1.0)) {
    throw common::InvalidArgument("The margin must be a fraction from 0.0 to 1.0, not " + text_of(margin) + ".");
  }
  nb::object one = nb::int_(1);
  nb::object feature = record.attr("feature");
  nb::object condition = record.attr("condition");
  const bool conditioned = !condition.is_none() && common::py::truth(condition);
  nb::object continuous = nb::cast(datasets::FeatureType::Continuous);
  nb::list result;
  nb::dict arguments;
  arguments["column"] = feature;
  nb::dict entry;
  if (record.attr("type").equal(continuous)) {
    arguments["min_value"] = record.attr("minimum");
    arguments["max_value"] = record.attr("maximum");
    arguments["mostly"] = subtract(one, margin);
    entry["expect_column_values_to_be_between"] = arguments;
  } else {
    nb::object distinct = record.attr("distinct_values");
    nb::object error = builtins().attr("abs")(multiply(distinct, margin));
    arguments["min_value"] = builtins().attr("max")(0, subtract(distinct, error));
    arguments["max_value"] = builtins().attr("max")(distinct, add(distinct, error));
    entry["expect_column_unique_value_count_to_be_between"] = arguments;
  }
  arguments["row_condition"] = condition;
  // The pandas engine refuses a row condition without a parser; the profile's condition is
  // pandas query text.
  if (conditioned) arguments["condition_parser"] = "pandas";
  arguments["result_format"] = "COMPLETE";
  result.append(entry);
  nb::object missing = record.attr("missing_values_percentage");
  nb::object share = (missing.is_none() || !common::py::truth(missing)) ? nb::borrow(margin) : missing;
  nb::dict not_null;
  not_null["column"] = feature;
  not_null["mostly"] = subtract(one, share);
  nb::dict second;
  second["expect_column_values_to_not_be_null"] = not_null;
  result.append(second);
  return result;
}

nb::tuple get_min_max_threshold(nb::handle kwargs) {
  nb::object nan = nb::float_(std::numeric_limits<double>::quiet_NaN());
  nb::object low = nan;
  nb::object high = nan;
  for (nb::handle item : kwargs.attr("items")()) {
    nb::object key = item[nb::int_(0)];
    if (common::py::truth(key.attr("startswith")("min_"))) {
      low = item[nb::int_(1)];
    } else if (common::py::truth(key.attr("startswith")("max_"))) {
      high = item[nb::int_(1)];
    }
  }
  return nb::make_tuple(low, high);
}

nb::list get_expectation_results(nb::handle run_results) {
  nb::object record_type = bridge().attr("ExpectationResult");
  nb::list flattened;
  // Every validation of the run is reported, in order: a checkpoint over several batches
  // must not hide the failures of all but the first.
  for (nb::handle validation : run_results.attr("list_validation_results")()) {
    for (nb::handle outcome : validation.attr("results")) {
      nb::object config = outcome.attr("expectation_config");
      nb::object kwargs = config.attr("kwargs");
      nb::object column = nb::none();
      if (common::py::sequence_contains(kwargs, nb::str("column"))) {
        column = kwargs["column"];
      } else if (common::py::sequence_contains(kwargs, nb::str("column_list"))) {
        column = nb::str(", ").attr("join")(kwargs["column_list"]);
      }
      nb::object result = outcome.attr("result");
      flattened.append(record_type(
          "success"_a = nb::object(outcome.attr("success")), "name"_a = nb::object(config.attr("expectation_type")),
          "column"_a = column, "count"_a = result.attr("get")("element_count"),
          "failed"_a = result.attr("get")("unexpected_count"), "threshold"_a = get_min_max_threshold(kwargs)));
    }
  }
  return flattened;
}

namespace {

/// tqdm's monitor threads now running (none while tqdm is not imported).
nb::set progress_monitors() {
  nb::set monitors;
  nb::object loaded = common::py::cached_module("sys").attr("modules").attr("get")("tqdm._monitor");
  if (loaded.is_none()) return monitors;
  nb::object kind = loaded.attr("TMonitor");
  for (nb::handle thread : common::py::cached_module("threading").attr("enumerate")()) {
    if (PyObject_IsInstance(thread.ptr(), kind.ptr()) == 1) monitors.add(thread);
  }
  PyErr_Clear();
  return monitors;
}

/// Ends the monitors not in `before` whose bars are all closed.
void end_new_progress_monitors(const nb::set& before) noexcept {
  try {
    for (nb::handle monitor : progress_monitors()) {
      if (before.contains(monitor)) continue;
      nb::object owner = monitor.attr("tqdm_cls");
      if (nb::len(nb::object(owner.attr("_instances"))) != 0) continue;
      monitor.attr("exit")();
      if (owner.attr("monitor").is(monitor)) owner.attr("monitor") = nb::none();
    }
  } catch (...) {
    PyErr_Clear();  // the run's answer, or its own error, is what the caller needs
  }
}

}  // namespace

nb::list run_checkpoint(nb::handle checkpoint) {
  const nb::set before = progress_monitors();
  nb::list outcomes;
  try {
    outcomes = get_expectation_results(checkpoint.attr("run")("result_format"_a = "COMPLETE"));
  } catch (...) {
    end_new_progress_monitors(before);
    throw;
  }
  end_new_progress_monitors(before);
  return outcomes;
}

void keep_expectations_module(nb::handle module) { common::py::hold_object(kNativeModuleKey, module); }

nb::object load_library_on_first_use(nb::str name) {
  constexpr const char* kNativeModuleName = "pellar_navlet._native.core.expectations";
  const std::string text = nb::cast<std::string>(name);
  if (text != "gx") {
    throw nb::attribute_error(
        ("module '" + std::string(kNativeModuleName) + "' has no attribute '" + text + "'").c_str());
  }
  nb::object self = common::py::held_object(kNativeModuleKey);
  nb::object library = load_validator_library(self.attr("NO_GE_MODULE"));
  self.attr("gx") = library;
  return library;
}

}  // namespace pellar::core::expectations::py
