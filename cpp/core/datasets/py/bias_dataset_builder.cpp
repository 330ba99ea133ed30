#include <array>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kSimpleBuilderModule = "pellar_navlet._native.core.datasets.builders.simple_dataset_builder";
constexpr const char* kBiasDataset = "pellar_navlet._native.core.datasets.pandas.bias_pandas_dataset";

constexpr std::array<ParameterSpec, 14> kFromDataframe = {{
    {"x", Default::kRequired},
    {"train_valid_test_splits", Default::kSplits622},
    {"target_feature"},
    {"prediction_feature"},
    {"cat_features"},
    {"cont_features"},
    {"id_features"},
    {"date_features"},
    {"dataset_name"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"random_seed", Default::kTwo},
    {"retain_protected_feature", Default::kFalse},
    {"protected_feature"},
}};

constexpr std::array<ParameterSpec, 15> kFromSplitDataframes = {{
    {"training"},
    {"validation"},
    {"testing"},
    {"target_feature"},
    {"prediction_feature"},
    {"cat_features"},
    {"cont_features"},
    {"id_features"},
    {"date_features"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"dataset_name"},
    {"random_seed", Default::kTwo},
    {"protected_feature"},
    {"retain_protected_feature", Default::kFalse},
}};

constexpr std::array<ParameterSpec, 15> kFromNparray = {{
    {"x", Default::kRequired},
    {"feature_names", Default::kRequired},
    {"target_feature"},
    {"prediction_feature"},
    {"cat_features"},
    {"cont_features"},
    {"id_features"},
    {"date_features"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"dataset_name"},
    {"train_valid_test_splits", Default::kSplits622},
    {"random_seed", Default::kTwo},
    {"protected_feature"},
    {"retain_protected_feature", Default::kFalse},
}};

constexpr std::array<ParameterSpec, 14> kFromSplitNparrays = {{
    {"training", Default::kRequired},
    {"validation", Default::kRequired},
    {"testing", Default::kRequired},
    {"feature_names", Default::kRequired},
    {"target_feature"},
    {"prediction_feature"},
    {"cat_features"},
    {"cont_features"},
    {"id_features"},
    {"date_features"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
    {"dataset_name"},
    {"protected_feature"},
}};

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle builtins() { return common::py::cached_module("builtins"); }

bool truthy(nb::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

std::string text_of(nb::handle value) { return nb::cast<std::string>(common::py::to_str(value)); }

nb::object empty_series() { return pandas().attr("Series")("dtype"_a = "int64"); }

nb::object simple_builder() { return nb::module_::import_(kSimpleBuilderModule).attr("SimpleDatasetBuilder"); }

nb::object reset(nb::handle self) {
  simple_builder().attr("reset")(self);
  nb::setattr(self, "protected_data", empty_series());
  nb::setattr(self, "protected_name", nb::none());
  nb::setattr(self, "retain_protected_feature", nb::bool_(false));
  nb::setattr(self, "protected_training_data", empty_series());
  nb::setattr(self, "protected_validation_data", empty_series());
  nb::setattr(self, "protected_testing_data", empty_series());
  return nb::borrow(self);
}

nb::object store(nb::handle self, const char* field, nb::handle value) {
  nb::setattr(self, field, value);
  return nb::borrow(self);
}

nb::object build(nb::handle self) {
  nb::object train = nb::list();
  nb::object valid = nb::list();
  nb::object test = nb::list();
  nb::object splits = self.attr("splits");
  nb::object feature_data = self.attr("feature_data");
  if (nb::len(splits) > 0 && nb::len(feature_data) > 0) {
    nb::tuple parts = split_dataset(feature_data, splits, self.attr("random_seed"));
    train = parts[0];
    valid = parts[1];
    test = parts[2];
  }
  const bool whole = nb::len(train) > 0 || nb::len(valid) > 0 || nb::len(test) > 0;
  bool any = whole;
  for (const char* field : {"training_data", "validation_data", "test_data"}) {
    if (any) break;
    any = nb::len(nb::object(self.attr(field))) > 0;
  }
  if (!any) throw common::DatasetError("No training, test or validation data provided.");
  nb::dict arguments;
  if (whole) {
    nb::object rows[] = {positions_array(train), positions_array(valid), positions_array(test)};
    nb::object prediction_data = self.attr("prediction_data");
    const char* prediction_keys[] = {"prediction_train", "prediction_valid", "prediction_test"};
    for (int i = 0; i < 3; ++i) {
      arguments[prediction_keys[i]] =
          prediction_data.is_none() ? nb::none() : nb::object(prediction_data.attr("iloc")[rows[i]]);
    }
    const char* keys[3][3] = {{"x_train", "y_train", "protected_train"},
                              {"x_valid", "y_valid", "protected_valid"},
                              {"x_test", "y_test", "protected_test"}};
    const char* sources[] = {"feature_data", "target_data", "protected_data"};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) arguments[keys[i][j]] = self.attr(sources[j]).attr("iloc")[rows[i]];
    }
  } else {
    const std::pair<const char*, const char*> fields[] = {
        {"x_train", "training_data"},        {"y_train", "training_target"},
        {"protected_train", "protected_training_data"}, {"prediction_train", "training_prediction"},
        {"x_valid", "validation_data"},      {"y_valid", "validation_target"},
        {"protected_valid", "protected_validation_data"}, {"prediction_valid", "validation_prediction"},
        {"x_test", "test_data"},             {"y_test", "test_target"},
        {"protected_test", "protected_testing_data"},   {"prediction_test", "test_prediction"}};
    for (const auto& [key, field] : fields) arguments[key] = self.attr(field);
  }
  nb::dict col;
  col["features_col"] = self.attr("feature_names");
  col["cat_col"] = self.attr("categorical_features");
  col["cont_col"] = self.attr("continuous_features");
  arguments["col"] = col;
  for (const char* field :
       {"id_features", "date_features", "target_name", "protected_name", "prediction_name", "name", "target_categorical"}) {
    arguments[field] = self.attr(field);
  }
  return nb::module_::import_(kBiasDataset).attr("BiasPandasDataset")(**arguments);
}

// A protected feature named by the caller must be a column; without a name, one is drawn.
nb::object generated_name(nb::handle generator) {
  const auto number = nb::cast<std::int64_t>(generator.attr("randint")(1, 1000));
  return nb::str("protected_feature") + builtins().attr("format")(number, "04");
}

nb::object draw_values(nb::handle generator, nb::handle frame) {
  nb::list choices;
  choices.append(0);
  choices.append(1);
  return generator.attr("choice")(choices, nb::len(frame));
}

nb::object random_state(nb::handle seed) {
  return common::py::cached_module("numpy").attr("random").attr("RandomState")(seed);
}

nb::object copy_or_none(nb::handle names) { return names.is_none() ? nb::none() : nb::object(list_of(names)); }

void drop_first(nb::handle names, nb::handle name) {
  if (!names.is_none() && common::py::sequence_contains(names, name)) names.attr("remove")(name);
}

nb::object from_dataframe(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_dataframe", kFromDataframe, args, kwargs);
  nb::object generator = random_state(a["random_seed"]);
  nb::object df = a["x"].attr("copy")();
  nb::object categorical = copy_or_none(a["cat_features"]);
  nb::object protected_feature = a["protected_feature"];
  if (protected_feature.is_none()) {
    protected_feature = generated_name(generator);
    df[protected_feature] = draw_values(generator, df);
  } else if (!common::py::sequence_contains(df.attr("columns"), protected_feature)) {
    throw common::DatasetError("Protected feature " + text_of(protected_feature) + " not present in dataframe.");
  }
  nb::object protected_values = df[protected_feature];
  nb::object features = df;
  if (!truthy(a["retain_protected_feature"])) {
    nb::list excluded;
    excluded.append(protected_feature);
    drop_first(categorical, protected_feature);
    nb::object keep = df.attr("columns").attr("isin")(excluded).attr("__invert__")();
    features = df.attr("iloc")[nb::make_tuple(builtins().attr("slice")(nb::none()), keep)];
  }
  nb::object builder = simple_builder().attr("from_dataframe").attr("__func__")(
      cls, "x"_a = features, "train_valid_test_splits"_a = a["train_valid_test_splits"],
      "target_feature"_a = a["target_feature"], "prediction_feature"_a = a["prediction_feature"],
      "cat_features"_a = categorical, "cont_features"_a = a["cont_features"], "id_features"_a = a["id_features"],
      "date_features"_a = a["date_features"], "dataset_name"_a = a["dataset_name"],
      "convert_date_cols"_a = a["convert_date_cols"], "datetime_format"_a = a["datetime_format"],
      "random_seed"_a = a["random_seed"]);
  builder = call(builder, "add_protected_data", protected_values);
  return call(builder, "add_protected_name", protected_feature);
}

nb::object from_split_dataframes(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_split_dataframes", kFromSplitDataframes, args, kwargs);
  nb::object categorical = copy_or_none(a["cat_features"]);
  nb::object generator = random_state(a["random_seed"]);
  const char* names[] = {"training", "validation", "testing"};
  nb::object frames[] = {a["training"], a["validation"], a["testing"]};
  nb::object protected_feature = a["protected_feature"];
  if (protected_feature.is_none()) {
    protected_feature = generated_name(generator);
    for (nb::object& frame : frames) {
      if (frame.is_none()) continue;
      frame = frame.attr("copy")();
      frame[protected_feature] = draw_values(generator, frame);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      if (!frames[i].is_none() && !common::py::sequence_contains(frames[i].attr("columns"), protected_feature)) {
        throw common::DatasetError("Protected feature " + text_of(protected_feature) + " not present in " + names[i] +
                                   " dataframe.");
      }
    }
  }
  nb::object handed[3];
  if (!truthy(a["retain_protected_feature"])) {
    nb::list excluded;
    excluded.append(protected_feature);
    for (int i = 0; i < 3; ++i) {
      handed[i] = frames[i].is_none() ? nb::none() : frames[i].attr("drop")(excluded, "axis"_a = 1);
    }
    drop_first(categorical, protected_feature);
  } else {
    for (int i = 0; i < 3; ++i) handed[i] = frames[i];
  }
  nb::object builder = simple_builder().attr("from_split_dataframes").attr("__func__")(
      cls, "training"_a = handed[0], "validation"_a = handed[1], "testing"_a = handed[2],
      "target_feature"_a = a["target_feature"], "prediction_feature"_a = a["prediction_feature"],
      "cat_features"_a = categorical, "cont_features"_a = a["cont_features"], "id_features"_a = a["id_features"],
      "date_features"_a = a["date_features"], "convert_date_cols"_a = a["convert_date_cols"],
      "datetime_format"_a = a["datetime_format"], "dataset_name"_a = a["dataset_name"]);
  const char* setters[] = {"add_protected_training_data", "add_protected_validation_data",
                           "add_protected_testing_data"};
  for (int i = 0; i < 3; ++i) {
    nb::object values = frames[i].is_none() ? empty_series() : nb::object(frames[i][protected_feature]);
    try {
      values = pandas().attr("to_numeric")(values);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_ValueError)) throw;
    }
    builder = call(builder, setters[i], values);
  }
  return call(builder, "add_protected_name", protected_feature);
}

std::int64_t array_columns(nb::handle array) { return nb::cast<std::int64_t>(array.attr("shape")[nb::int_(1)]); }

nb::object from_nparray(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_nparray", kFromNparray, args, kwargs);
  if (static_cast<std::int64_t>(nb::len(a["feature_names"])) != array_columns(a["x"])) {
    throw common::DatasetError(
        "The number of feature names does not match the number of columns in the provided array.");
  }
  nb::dict forwarded;
  forwarded["x"] = pandas().attr("DataFrame")(a["x"], "columns"_a = a["feature_names"]);
  for (const char* key : {"train_valid_test_splits", "target_feature", "prediction_feature", "cat_features",
                          "cont_features", "id_features", "date_features", "dataset_name", "protected_feature",
                          "retain_protected_feature", "convert_date_cols", "datetime_format", "random_seed"}) {
    forwarded[key] = a[key];
  }
  return cls.attr("from_dataframe")(**forwarded);
}

nb::object from_split_nparrays(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_split_nparrays", kFromSplitNparrays, args, kwargs);
  const auto names = static_cast<std::int64_t>(nb::len(a["feature_names"]));
  for (const char* part : {"training", "validation", "testing"}) {
    if (names != array_columns(a[part])) {
      throw common::DatasetError(
          std::string("The number of feature names does not match the number of columns in the ") + part + " array.");
    }
  }
  nb::dict forwarded;
  for (const char* part : {"training", "validation", "testing"}) {
    forwarded[part] = pandas().attr("DataFrame")(a[part], "columns"_a = a["feature_names"]);
  }
  for (const char* key : {"target_feature", "prediction_feature", "protected_feature", "cat_features",
                          "cont_features", "id_features", "date_features", "convert_date_cols", "datetime_format",
                          "dataset_name"}) {
    forwarded[key] = a[key];
  }
  return cls.attr("from_split_dataframes")(**forwarded);
}

template <typename Function, typename... Extra>
void method(nb::dict members, const char* name, Function function, const Extra&... extra) {
  members[name] = nb::cpp_function(function, nb::is_method(), nb::name(name), extra...);
}

template <typename Function>
nb::object class_level(const char* name, Function function) {
  return builtins().attr("classmethod")(nb::cpp_function(function, nb::name(name)));
}

}  // namespace

nb::object make_bias_dataset_builder(const char* module, nb::handle simple) {
  nb::dict m;
  m["__module__"] = module;
  m["__doc__"] = nb::none();
  method(m, "reset", &reset);
  method(m, "build", &build);
  method(
      m, "add_protected_data",
      [](nb::handle self, nb::handle values) { return store(self, "protected_data", values); },
      "protected_data"_a.none());
  method(
      m, "add_protected_training_data",
      [](nb::handle self, nb::handle values) { return store(self, "protected_training_data", values); },
      "protected_training_data"_a.none());
  method(
      m, "add_protected_validation_data",
      [](nb::handle self, nb::handle values) {
        return store(self, "protected_validation_data", values.attr("copy")());
      },
      "protected_validation_data"_a.none());
  method(
      m, "add_protected_testing_data",
      [](nb::handle self, nb::handle values) { return store(self, "protected_testing_data", values.attr("copy")()); },
      "protected_testing_data"_a.none());
  method(
      m, "add_protected_name", [](nb::handle self, nb::handle name) { return store(self, "protected_name", name); },
      "protected_name"_a.none());
  method(
      m, "set_retain_protected_feature",
      [](nb::handle self, nb::handle value) { return store(self, "retain_protected_feature", value); },
      "retain_protected_feature"_a.none());
  m["from_dataframe"] = class_level("from_dataframe", &from_dataframe);
  m["from_split_dataframes"] = class_level("from_split_dataframes", &from_split_dataframes);
  m["from_nparray"] = class_level("from_nparray", &from_nparray);
  m["from_split_nparrays"] = class_level("from_split_nparrays", &from_split_nparrays);
  add_bias_entry_points(m);
  return builtins().attr("type")("BiasDatasetBuilder", nb::make_tuple(simple), m);
}

}  // namespace pellar::core::datasets::py
