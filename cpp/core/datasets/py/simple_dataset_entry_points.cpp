/*
 * Provides the `dataset` and `datasets` class methods, which check the caller's frames for mixed
 * types, join each target to its features and pass the result to a factory of the builder class.
 * `dataset` takes one frame to be split by shares, while `datasets` takes up to three frames that
 * are already split. Both rename their arguments to those of the factory, then call `build` on the
 * builder it returns. The parameter tables serve both the binding of arguments and the signature
 * shown to callers.
 */
#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/dataset_builders.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kBuilderModule = "pellar_navlet._native.core.datasets.builders.simple_dataset_builder";

// `cls` is listed like any other parameter because the function below accepts keywords only. The
// split shares are always passed on from here, so this default applies on this route and not the
// one in from_dataframe.
constexpr std::array<ParameterSpec, 15> kDataset = {{
    {"cls", Default::kRequired},
    {"features", Default::kRequired},
    {"target"},
    {"label"},
    {"prediction"},
    {"cat_col"},
    {"cont_col"},
    {"id_col"},
    {"date_col"},
    {"train_valid_test_splits", Default::kSplits820},
    {"random_seed", Default::kTwo},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"name"},
    {"register_creation", Default::kTrue},
}};

constexpr std::array<ParameterSpec, 17> kDatasets = {{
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
    {"id_col"},
    {"date_col"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"name"},
    {"register_creation", Default::kTrue},
}};

nb::handle pandas() { return common::py::cached_module("pandas"); }

// The class is looked up at each call, not when the entry points are registered.
nb::object simple_builder() { return nb::module_::import_(kBuilderModule).attr("SimpleDatasetBuilder"); }

nb::object dataset(nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("dataset", kDataset, nb::tuple(), kwargs);
  // The check runs before the join, so the message names the caller's own columns.
  refuse_mixed_types(a["features"], " of your dataframe ");
  nb::object frame = a["features"];
  if (!a["target"].is_none()) {
    refuse_mixed_types(a["target"], " ");
    nb::list parts;
    parts.append(a["features"]);
    parts.append(a["target"]);
    // The join pairs rows by index label, so features and target need matching indexes. The target
    // goes last because from_dataframe takes the last column when no label is given: features a, b
    // and target y give a, b, y, and y is chosen.
    frame = pandas().attr("concat")(parts, "axis"_a = 1);
  }
  nb::object builder = simple_builder().attr("from_dataframe")(
      "x"_a = frame, "train_valid_test_splits"_a = a["train_valid_test_splits"], "target_feature"_a = a["label"],
      "prediction_feature"_a = a["prediction"], "cat_features"_a = a["cat_col"], "cont_features"_a = a["cont_col"],
      "id_features"_a = a["id_col"], "date_features"_a = a["date_col"], "dataset_name"_a = a["name"],
      "convert_date_cols"_a = a["convert_date_cols"], "datetime_format"_a = a["datetime_format"],
      "random_seed"_a = a["random_seed"]);
  return builder.attr("build")();
}

nb::object datasets(nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("datasets", kDatasets, nb::tuple(), kwargs);
  const char* splits[] = {"training", "validation", "testing"};
  // All three feature frames are checked before any is joined, so mixed types in the testing
  // features are reported ahead of a training target that lacks features.
  for (const char* split : splits) {
    nb::object features = a[(std::string(split) + "_features").c_str()];
    if (!features.is_none()) refuse_mixed_types(features, (std::string(" of your ") + split + " dataframe ").c_str());
  }
  nb::dict frames;
  for (const char* split : splits) {
    nb::object features = a[(std::string(split) + "_features").c_str()];
    nb::object target = a[(std::string(split) + "_target").c_str()];
    nb::object frame = features;
    if (!target.is_none()) {
      // A target cannot stand alone. A split with neither features nor target is fine and goes on
      // as None.
      if (features.is_none()) {
        throw common::InvalidArgument(std::string("No ") + split + " features provided for " + split + " target.");
      }
      refuse_mixed_types(target, (std::string(" of your ") + split + " target dataframe ").c_str());
      nb::list parts;
      // Both sides are renumbered from 0 so that rows pair by position. Without this, features
      // indexed 5, 6 and a target indexed 0, 1 would join into four rows full of gaps.
      parts.append(features.attr("reset_index")("drop"_a = true));
      parts.append(target.attr("reset_index")("drop"_a = true));
      frame = pandas().attr("concat")(parts, "axis"_a = 1);
    }
    frames[split] = frame;
  }
  nb::object builder = simple_builder().attr("from_split_dataframes")(
      "training"_a = frames["training"], "validation"_a = frames["validation"], "testing"_a = frames["testing"],
      "target_feature"_a = a["label"], "prediction_feature"_a = a["prediction"], "cat_features"_a = a["cat_col"],
      "cont_features"_a = a["cont_col"], "id_features"_a = a["id_col"], "date_features"_a = a["date_col"],
      "convert_date_cols"_a = a["convert_date_cols"], "datetime_format"_a = a["datetime_format"],
      "dataset_name"_a = a["name"]);
  return builder.attr("build")();
}

}  // namespace

// The class method wrapper goes outermost, around the configured operation. Each signature is made
// from the table its function binds with, so a parameter is added or renamed in one place.
void add_simple_entry_points(nb::dict members) {
  nb::handle builtins = common::py::cached_module("builtins");
  members["dataset"] = builtins.attr("classmethod")(config::py::configured_operation(
      nb::cpp_function(&dataset, nb::name("dataset")), make_signature(kDataset, false), "dataset", true));
  members["datasets"] = builtins.attr("classmethod")(config::py::configured_operation(
      nb::cpp_function(&datasets, nb::name("datasets")), make_signature(kDatasets, false), "dataset", false));
}

}  // namespace pellar::core::datasets::py
