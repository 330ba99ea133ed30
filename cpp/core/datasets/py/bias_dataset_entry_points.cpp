/*
 * Supplies the `dataset`, `datasets` and `bias_params` class methods through which Python callers
 * create bias datasets and their parameters. Each function binds its keyword arguments against a
 * parameter table that also yields its published signature. The two dataset functions check the
 * frames for mixed types, join targets to features, and call the Python builder class, whose
 * `build` returns the result. add_bias_entry_points wraps the functions and puts them in a class's
 * member dictionary.
 */
#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/dataset_builders.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kBiasBuilderModule = "pellar_navlet._native.core.datasets.builders.bias_dataset_builder";

// The names here are both the published signature and the keys the function looks up, so a renamed
// row needs its `a[...]` lookup renamed as well. The array size is written out: an extra row does
// not compile, while a dropped one leaves a blank entry at the end.
constexpr std::array<ParameterSpec, 17> kDataset = {{
    {"cls", Default::kRequired},
    {"features", Default::kRequired},
    {"target"},
    {"label"},
    {"prediction"},
    {"cat_col"},
    {"cont_col"},
    {"train_valid_test_splits", Default::kSplits820},
    {"id_col"},
    {"date_col"},
    {"bias_params"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"remove_protected_from_features", Default::kTrue},
    {"random_seed", Default::kTwo},
    {"name"},
    {"register_creation", Default::kTrue},
}};

// There is no random seed or split ratio here, unlike in kDataset: the caller has already split
// the data, and no seed is passed on to the builder.
constexpr std::array<ParameterSpec, 19> kDatasets = {{
    {"cls", Default::kRequired},
    {"training_features"},
    {"training_target"},
    {"validation_features"},
    {"validation_target"},
    {"testing_features"},
    {"testing_target"},
    {"label"},
    {"prediction"},
    {"cat_col"},
    {"cont_col"},
    {"bias_params"},
    {"remove_protected_from_features", Default::kTrue},
    {"id_col"},
    {"date_col"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"name"},
    {"register_creation", Default::kTrue},
}};

constexpr std::array<ParameterSpec, 7> kBiasParams = {{
    {"cls", Default::kRequired},
    {"bias_params"},
    {"protected"},
    {"privileged"},
    {"unprivileged"},
    {"positive_outcome_label"},
    {"negative_outcome_label"},
}};

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle builtins() { return common::py::cached_module("builtins"); }

// PyObject_IsTrue returns -1 with a Python error set when a value has no single truth value, as
// with a numpy array of several elements. That error is raised instead of being read as true.
bool truthy(nb::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// concat with axis 1 matches rows by label, so both indexes are reset first. Features labelled 5,
// 9 and a target labelled 0, 1 would otherwise give four half-empty rows instead of two.
nb::object joined_by_position(nb::handle features, nb::handle target) {
  nb::list parts;
  parts.append(features.attr("reset_index")("drop"_a = true));
  parts.append(target.attr("reset_index")("drop"_a = true));
  return pandas().attr("concat")(parts, "axis"_a = 1);
}

// None, either for lack of bias parameters or because their own protected field is None, tells the
// builder to generate a random protected feature.
nb::object protected_of(nb::handle bias_params) {
  return bias_params.is_none() ? nb::none() : nb::object(bias_params.attr("protected"));
}

// Imported when called, so registering the entry points does not need the builder module to be
// loaded yet.
nb::object bias_builder() { return nb::module_::import_(kBiasBuilderModule).attr("BiasDatasetBuilder"); }

nb::object dataset(nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("dataset", kDataset, nb::tuple(), kwargs);
  refuse_mixed_types(a["features"], " of your dataframe ");
  if (!a["target"].is_none()) refuse_mixed_types(a["target"], " ");
  nb::object protected_feature = protected_of(a["bias_params"]);
  // The caller says what to remove and the builder what to retain, so the flag is inverted. With
  // the default of true, the protected column stays out of the features.
  const bool retain = !truthy(a["remove_protected_from_features"]);
  // Without a target argument the features frame is passed on unchanged, index included, and the
  // label names a column the builder has to find in it.
  nb::object frame = a["target"].is_none() ? a["features"] : joined_by_position(a["features"], a["target"]);
  nb::object builder = bias_builder().attr("from_dataframe")(
      "x"_a = frame, "target_feature"_a = a["label"], "prediction_feature"_a = a["prediction"],
      "cat_features"_a = a["cat_col"], "cont_features"_a = a["cont_col"], "id_features"_a = a["id_col"],
      "date_features"_a = a["date_col"], "train_valid_test_splits"_a = a["train_valid_test_splits"],
      "random_seed"_a = a["random_seed"], "protected_feature"_a = protected_feature,
      "retain_protected_feature"_a = retain, "convert_date_cols"_a = a["convert_date_cols"],
      "datetime_format"_a = a["datetime_format"], "dataset_name"_a = a["name"]);
  return builder.attr("build")();
}

nb::object datasets(nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("datasets", kDatasets, nb::tuple(), kwargs);
  nb::object protected_feature = protected_of(a["bias_params"]);
  const bool retain = !truthy(a["remove_protected_from_features"]);
  const char* splits[] = {"training", "validation", "testing"};
  // The features of all splits are checked before a target is looked at, so a mixed-type feature
  // frame is reported ahead of a target that lacks features.
  for (const char* split : splits) {
    nb::object features = a[(std::string(split) + "_features").c_str()];
    if (!features.is_none()) refuse_mixed_types(features, (std::string(" of your ") + split + " dataframe ").c_str());
  }
  nb::dict frames;
  for (const char* split : splits) {
    nb::object features = a[(std::string(split) + "_features").c_str()];
    nb::object target = a[(std::string(split) + "_target").c_str()];
    nb::object frame = features;
    // A target needs features to be joined to: training_target alone fails with "No training
    // features provided for training target." A split with neither is stored as None, and one with
    // features only is passed on as given.
    if (!target.is_none()) {
      if (features.is_none()) {
        throw common::InvalidArgument(std::string("No ") + split + " features provided for " + split + " target.");
      }
      refuse_mixed_types(target, (std::string(" of your ") + split + " target dataframe ").c_str());
      frame = joined_by_position(features, target);
    }
    frames[split] = frame;
  }
  nb::object builder = bias_builder().attr("from_split_dataframes")(
      "training"_a = frames["training"], "validation"_a = frames["validation"], "testing"_a = frames["testing"],
      "target_feature"_a = a["label"], "prediction_feature"_a = a["prediction"], "cat_features"_a = a["cat_col"],
      "cont_features"_a = a["cont_col"], "id_features"_a = a["id_col"], "date_features"_a = a["date_col"],
      "protected_feature"_a = protected_feature, "retain_protected_feature"_a = retain,
      "convert_date_cols"_a = a["convert_date_cols"], "datetime_format"_a = a["datetime_format"],
      "dataset_name"_a = a["name"]);
  return builder.attr("build")();
}

nb::object bias_params(nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("bias_params", kBiasParams, nb::tuple(), kwargs);
  // A ready-made parameter object is returned as it is, and the other arguments are then ignored.
  if (!a["bias_params"].is_none()) return a["bias_params"];
  return nb::module_::import_("pellar_navlet._native.core.biasparams")
      .attr("BiasParams")("protected"_a = a["protected"], "privileged"_a = a["privileged"],
                          "unprivileged"_a = a["unprivileged"], "positive_outcome_label"_a = a["positive_outcome_label"],
                          "negative_outcome_label"_a = a["negative_outcome_label"]);
}

// The table's size is deduced, so tables of different lengths share this wrapper. classmethod is
// applied last, around the configured operation, so that looking the member up on a class binds
// that class as the first argument. The same table feeds the signature here and the binding in the
// function, which keeps them in step.
template <std::size_t N>
nb::object configured(const char* name, nb::object (*function)(nb::kwargs), const std::array<ParameterSpec, N>& table,
                      bool spread_extras) {
  return builtins().attr("classmethod")(config::py::configured_operation(
      nb::cpp_function(function, nb::name(name)), make_signature(table, false), "dataset", spread_extras));
}

}  // namespace

// The dictionary is a handle passed by value: the entries written here appear in the caller's
// dictionary. Only `dataset` asks for extras to be spread.
void add_bias_entry_points(nb::dict members) {
  members["dataset"] = configured("dataset", &dataset, kDataset, true);
  members["datasets"] = configured("datasets", &datasets, kDatasets, false);
  members["bias_params"] = configured("bias_params", &bias_params, kBiasParams, false);
}

}  // namespace pellar::core::datasets::py
