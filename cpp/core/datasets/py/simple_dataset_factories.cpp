/*
 * Turns frames or numpy arrays into a filled dataset builder through class methods added to the
 * builder class. The array factories only check widths, wrap the arrays in frames and forward to
 * the frame factories. Those copy their input, convert column types in place on the copy, locate
 * target and prediction columns, work out which features are categorical and then feed the builder
 * step by step. Each step goes through `cls` or the builder by attribute name, so a subclass can
 * replace it. Building the dataset is left to the caller.
 */
#include <array>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// The order of entries in these tables matters, since the factories also accept positional
// arguments. `cls` is absent because it reaches a factory as a separate argument.
constexpr std::array<ParameterSpec, 4> kConvertParameters = {{
    {"df", Default::kRequired},
    {"date_features"},
    {"convert_date_cols", Default::kFalse},
    {"datetime_format", Default::kEmptyText},
}};

constexpr std::array<ParameterSpec, 12> kFromDataframe = {{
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
}};

constexpr std::array<ParameterSpec, 13> kFromNparray = {{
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
}};

// No part is required here; a missing one is replaced by a frame without rows, and the factory
// fails only if no part has rows.
constexpr std::array<ParameterSpec, 12> kFromSplitDataframes = {{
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
}};

constexpr std::array<ParameterSpec, 13> kFromSplitNparrays = {{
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
}};

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }
nb::handle builtins() { return common::py::cached_module("builtins"); }

bool truthy(nb::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  // A negative result means that the value's own truth test raised, as a numpy array of several
  // elements does; the pending Python error is passed on.
  if (result < 0) throw nb::python_error();
  return result == 1;
}

std::string text_of(nb::handle value) { return nb::cast<std::string>(common::py::to_str(value)); }

// Repeated labels count each time here but once in distinct_columns(), so the two differ exactly
// when a label repeats: a, b, a gives 3 against 2.
std::int64_t column_count(nb::handle frame) { return nb::cast<std::int64_t>(frame.attr("shape")[nb::int_(1)]); }

std::int64_t distinct_columns(nb::handle frame) {
  return static_cast<std::int64_t>(nb::len(frame.attr("columns").attr("unique")()));
}

// The same as a bare colon in a Python index.
nb::object all_rows() { return builtins().attr("slice")(nb::none()); }

// An integer position gives a series, while a list with one position gives a frame of one column.
// Callers here rely on both.
nb::object column_at(nb::handle frame, nb::handle position) {
  return frame.attr("iloc")[nb::make_tuple(all_rows(), position)];
}

// The columns of `frame` whose labels are not in `excluded`, in frame order.
nb::object without_columns(nb::handle frame, nb::handle excluded) {
  // A mask is used instead of a list of labels, which keeps the frame's order and ignores excluded
  // labels it does not have.
  nb::object keep = frame.attr("columns").attr("isin")(excluded).attr("__invert__")();
  return frame.attr("loc")[nb::make_tuple(all_rows(), keep)];
}

// The categorical names of a kind guess over `frame`.
nb::object guessed_categorical(nb::handle frame, nb::handle names) { return guess_cont_cat_col(frame, names)[0]; }

// Steps shared by both frame factories: the categorical list after the target's kind and
// the caller's lists are taken into account. Returns (categorical names, target verdict).
std::pair<nb::list, nb::object> feature_kinds(nb::handle df, std::int64_t target_index, nb::handle target_label,
                                              nb::handle features, const BoundArguments& a) {
  // `df` still has the target column, while `features` has lost it along with any prediction
  // column. An empty verdict means a continuous target and a non-empty one a categorical target;
  // the factories test only its length.
  nb::object cat_features = a["cat_features"];
  nb::list categorical = cat_features.is_none() ? nb::list() : list_of(cat_features);
  nb::object target_verdict;
  if (common::py::sequence_contains(categorical, target_label)) {
    // The target is not a feature, so its label must leave the list; otherwise from_dataframe
    // would refuse it as missing from the feature columns.
    categorical.attr("remove")(target_label);
    nb::list verdict;
    verdict.append(target_label);
    target_verdict = verdict;
  } else {
    // The position goes in a list so that the guess receives a one-column frame, not a series.
    nb::list position;
    position.append(target_index);
    nb::list label;
    label.append(df.attr("columns")[nb::int_(target_index)]);
    target_verdict = guessed_categorical(column_at(df, position), label);
  }
  nb::object cont_features = a["cont_features"];
  // A caller's categorical list is taken as it is, and the continuous list is then not consulted.
  // With only a continuous list, every other feature is categorical: features a, b, c with b
  // continuous give a, c. With neither, the kinds are guessed from the data.
  if (cat_features.is_none()) {
    if (cont_features.is_none()) {
      categorical = list_of(guessed_categorical(features, list_of(features.attr("columns"))).attr("tolist")());
    } else {
      categorical = nb::list();
      for (nb::handle name : features.attr("columns")) {
        if (!common::py::sequence_contains(cont_features, name)) categorical.append(name);
      }
    }
  }
  for (const char* excluded : {"id_features", "date_features"}) {
    nb::object names = a[excluded];
    if (names.is_none()) continue;
    // Going through sets drops repeats and loses the order, so the names are sorted to give a
    // stable result: c, a, b without the id a becomes b, c. The labels must therefore be hashable
    // and comparable with each other. This happens even when the id or date list is empty, but not
    // when it is None.
    nb::object remaining = builtins().attr("set")(categorical).attr("difference")(builtins().attr("set")(names));
    categorical = list_of(builtins().attr("sorted")(remaining));
  }
  return {categorical, target_verdict};
}

// One name that is not among `labels` is enough to refuse the whole list.
void check_categorical_present(nb::handle categorical, nb::handle labels) {
  if (nb::len(categorical) == 0) return;
  if (!truthy(numpy().attr("isin")(categorical, labels).attr("all")())) {
    throw common::DatasetError("Categorical features specified that are not present in dataframe.");
  }
}

// Spares the builder's id and date steps from receiving None.
nb::object or_empty(nb::handle names) { return names.is_none() ? nb::object(nb::list()) : nb::borrow(names); }

// Changes the given frame in place and returns nothing, so a caller who wants to keep the input
// must pass a copy, as both frame factories do.
void smart_convert_dataframe(nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("smart_convert_dataframe", kConvertParameters, args, kwargs);
  nb::object df = a["df"];
  nb::object date_features = a["date_features"];
  const bool convert_dates = truthy(a["convert_date_cols"]);
  nb::object datetime_format = a["datetime_format"];
  nb::object is_datetime = pandas().attr("api").attr("types").attr("is_datetime64_any_dtype");
  for (nb::handle column : list_of(df.attr("columns"))) {
    // Columns that already hold dates skip the numeric step, which would turn them into plain
    // numbers.
    if (!truthy(is_datetime(df[column]))) {
      try {
        // The conversion covers the whole column or nothing: texts "1", "2" become numbers, while
        // one "x" among them raises and leaves the column as it was.
        df[column] = pandas().attr("to_numeric")(df[column]);
      } catch (nb::python_error& error) {
        // These two errors just mean that the column is not numeric; anything else is passed on.
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
      }
    }
    // Being listed as a date feature is not enough; the caller must also ask for conversion.
    if (!date_features.is_none() && common::py::sequence_contains(date_features, column) && convert_dates) {
      nb::dict options;
      // A value that cannot be read as a date becomes a missing date instead of raising an error.
      options["errors"] = "coerce";
      options["exact"] = true;
      // An empty format is left out, so that pandas works out the format itself.
      if (nb::len(datetime_format) > 0) options["format"] = datetime_format;
      df[column] = pandas().attr("to_datetime")(df[column], **options);
    }
  }
}

nb::object from_dataframe(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_dataframe", kFromDataframe, args, kwargs);
  nb::object x = a["x"];
  // Labels must be unique because columns are looked up by label below; for a repeated label
  // `get_loc` would not return a single position.
  if (distinct_columns(x) != column_count(x)) throw common::DatasetError("Duplicate columns in dataframe.");
  // The type conversion writes into the frame, so it must work on a copy to leave the caller's
  // data alone.
  nb::object df = x.attr("copy")();
  cls.attr("smart_convert_dataframe")(df, "date_features"_a = a["date_features"],
                                      "convert_date_cols"_a = a["convert_date_cols"],
                                      "datetime_format"_a = a["datetime_format"]);
  nb::object columns = df.attr("columns");
  nb::object target_feature = a["target_feature"];
  std::int64_t target_index = 0;
  // None and an empty text both mean the last column, position 3 in a frame of four. The split
  // factory below gives this meaning to None alone.
  if (truthy(target_feature)) {
    if (!common::py::sequence_contains(columns, target_feature)) {
      throw common::DatasetError("Target feature " + text_of(target_feature) + " not present in dataframe.");
    }
    target_index = nb::cast<std::int64_t>(columns.attr("get_loc")(target_feature));
  } else {
    target_index = column_count(df) - 1;
  }
  nb::object prediction_feature = a["prediction_feature"];
  // Stays -1 when there is no prediction column; real positions start at 0, so the later tests for
  // >= 0 tell the two apart.
  std::int64_t prediction_index = -1;
  if (!prediction_feature.is_none()) {
    if (!common::py::sequence_contains(columns, prediction_feature)) {
      throw common::DatasetError("Prediction feature " + text_of(prediction_feature) + " not present in dataframe.");
    }
    prediction_index = nb::cast<std::int64_t>(columns.attr("get_loc")(prediction_feature));
  }
  nb::object target_label = columns[nb::int_(target_index)];
  nb::list excluded;
  excluded.append(target_label);
  // The prediction column is taken out too, so that it cannot be used as a feature.
  if (prediction_index >= 0) excluded.append(columns[nb::int_(prediction_index)]);
  nb::object features = without_columns(df, excluded);
  auto [categorical, target_verdict] = feature_kinds(df, target_index, target_label, features, a);
  check_categorical_present(categorical, features.attr("columns"));

  nb::object builder = cls();
  // Each step's return value replaces `builder`, so a step may hand back a different object.
  builder = call(builder, "add_feature_names", list_of(features.attr("columns")));
  builder = call(builder, "add_target_name", target_label);
  builder = call(builder, "add_feature_data", features);
  // The integer position gives the target as a series.
  builder = call(builder, "add_target_data", column_at(df, nb::int_(target_index)));
  builder = call(builder, "add_train_test_valid_splits", a["train_valid_test_splits"], "random_seed"_a = a["random_seed"]);
  builder = call(builder, "add_id_features", or_empty(a["id_features"]));
  builder = call(builder, "add_date_features", or_empty(a["date_features"]));
  builder = call(builder, "add_categorical_features", list_of(categorical));
  if (prediction_index >= 0) {
    builder = call(builder, "add_prediction_name", prediction_feature);
    builder = call(builder, "add_prediction_data", column_at(df, nb::int_(prediction_index)));
  }
  // Called only for an empty verdict, because a builder starts with its target marked categorical.
  if (nb::len(target_verdict) == 0) builder = call(builder, "set_continuous_target");
  if (!a["dataset_name"].is_none()) builder = call(builder, "add_name", a["dataset_name"]);
  return builder;
}

nb::object from_split_dataframes(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_split_dataframes", kFromSplitDataframes, args, kwargs);
  const char* names[] = {"training", "validation", "testing"};
  nb::object parts[] = {a["training"], a["validation"], a["testing"]};
  // Ends up with the columns of the last part given, and serves as the header of the missing
  // parts.
  nb::list feature_columns;
  for (int i = 0; i < 3; ++i) {
    if (parts[i].is_none()) continue;
    feature_columns = list_of(builtins().attr("dict").attr("fromkeys")(parts[i].attr("columns")));
    if (distinct_columns(parts[i]) < column_count(parts[i])) {
      throw common::DatasetError(std::string("Duplicate columns in ") + names[i] + " dataframe.");
    }
    // Without a training frame, or with one that has no columns, there is nothing to compare with
    // and the test is skipped. When it runs, the training frame has already passed the duplicate
    // check, so its distinct count is its full width.
    if (i > 0 && !parts[0].is_none() && column_count(parts[0]) > 0 &&
        column_count(parts[i]) != distinct_columns(parts[0])) {
      throw common::DatasetError(std::string(i == 1 ? "Validation" : "Testing") +
                                 " dataframe contains columns not in training dataframe");
    }
  }
  nb::object frames[3];
  for (int i = 0; i < 3; ++i) {
    // From here on all three frames exist, so the code below needs no None tests. The given ones
    // are copied because the conversion writes into them.
    frames[i] = parts[i].is_none() ? pandas().attr("DataFrame")("columns"_a = feature_columns)
                                   : parts[i].attr("copy")("deep"_a = true);
  }
  for (nb::object& frame : frames) {
    cls.attr("smart_convert_dataframe")(frame, "date_features"_a = a["date_features"],
                                        "convert_date_cols"_a = a["convert_date_cols"],
                                        "datetime_format"_a = a["datetime_format"]);
  }
  // Parts without rows take no part in the column types; the column order is the
  // training frame's, then labels first met in a later part.
  nb::list order;
  nb::list stacked;
  nb::list all;
  for (nb::object& frame : frames) {
    for (nb::handle label : frame.attr("columns")) {
      // Empty parts are included here, so the training frame's order holds even if it has no rows.
      if (!common::py::sequence_contains(order, label)) order.append(label);
    }
    // The old row labels are dropped, but each part restarts at 0: three training and two
    // validation rows end up labelled 0, 1, 2, 0, 1. Rows of the joined frame must therefore be
    // taken by position, never by label.
    nb::object relabelled = frame.attr("reset_index")("drop"_a = true);
    all.append(relabelled);
    if (nb::len(relabelled) > 0) stacked.append(relabelled);
  }
  // pandas refuses to join an empty list, so when no part has rows the empty frames are joined
  // instead and the next check reports the error.
  nb::object df = pandas().attr("concat")(stacked.size() > 0 ? stacked : all);
  if (nb::len(df) == 0) throw common::DatasetError("No feature data provided.");
  // Leaving out empty parts can change the column order, and the order decides which column is
  // last and so the default target.
  df = df[order];
  const auto training_rows = static_cast<std::int64_t>(nb::len(frames[0]));
  const auto validation_rows = static_cast<std::int64_t>(nb::len(frames[1]));
  const auto testing_rows = static_cast<std::int64_t>(nb::len(frames[2]));
  // The rows were joined in the order training, validation, testing, and an empty part adds none,
  // so the lengths give the offsets. With 3, 2 and 1 rows the offsets are 3 and 5, and the slices
  // cover 0 to 3, 3 to 5 and 5 to 6, ends excluded.
  const std::int64_t valid_offset = training_rows;
  const std::int64_t test_offset = training_rows + validation_rows;

  nb::object columns = df.attr("columns");
  nb::object target_feature = a["target_feature"];
  std::int64_t target_index = 0;
  nb::object target_name;
  if (target_feature.is_none()) {
    target_index = column_count(df) - 1;
    // A default target is named by the text of its label, so a column labelled 4 gets the name
    // "4"; a target given by the caller keeps its own label.
    target_name = common::py::to_str(columns[nb::int_(target_index)]);
  } else {
    if (!common::py::sequence_contains(columns, target_feature)) {
      throw common::DatasetError("Target feature " + text_of(target_feature) + " not present in dataframes.");
    }
    target_name = target_feature;
    target_index = nb::cast<std::int64_t>(columns.attr("get_loc")(target_feature));
  }
  nb::object prediction_feature = a["prediction_feature"];
  std::int64_t prediction_index = -1;
  if (!prediction_feature.is_none()) {
    if (!common::py::sequence_contains(columns, prediction_feature)) {
      throw common::DatasetError("Prediction feature " + text_of(prediction_feature) + " not present in dataframe.");
    }
    prediction_index = nb::cast<std::int64_t>(columns.attr("get_loc")(prediction_feature));
  }
  nb::list excluded;
  // The label is read from the frame because `target_name` may be its text form, which would not
  // match a column labelled 4.
  excluded.append(columns[nb::int_(target_index)]);
  if (prediction_index >= 0) excluded.append(columns[nb::int_(prediction_index)]);
  nb::object features = without_columns(df, excluded);
  auto [categorical, target_verdict] = feature_kinds(df, target_index, target_name, features, a);
  check_categorical_present(categorical, feature_columns);

  // Takes a start and a number of rows, not an end. A count of 0 gives an empty slice, so a
  // missing part still yields a frame with the right columns.
  auto rows = [](std::int64_t begin, std::int64_t count) -> nb::object {
    return common::py::cached_module("builtins").attr("slice")(begin, begin + count);
  };
  nb::object training = rows(0, valid_offset);
  nb::object validation = rows(valid_offset, validation_rows);
  nb::object testing = rows(test_offset, testing_rows);
  auto column_rows = [&](std::int64_t position, nb::handle slice) -> nb::object {
    return df.attr("iloc")[nb::make_tuple(slice, nb::int_(position))];
  };
  nb::object builder = cls();
  builder = call(builder, "add_feature_names", list_of(features.attr("columns")));
  builder = call(builder, "add_target_name", target_name);
  // Features, target and prediction of a part must be cut with the same slice, or their rows would
  // no longer belong together.
  builder = call(builder, "add_feature_training_data", features.attr("iloc")[training]);
  builder = call(builder, "add_target_training_data", column_rows(target_index, training));
  builder = call(builder, "add_feature_validation_data", features.attr("iloc")[validation]);
  builder = call(builder, "add_target_validation_data", column_rows(target_index, validation));
  builder = call(builder, "add_feature_test_data", features.attr("iloc")[testing]);
  builder = call(builder, "add_target_test_data", column_rows(target_index, testing));
  builder = call(builder, "add_id_features", or_empty(a["id_features"]));
  builder = call(builder, "add_date_features", or_empty(a["date_features"]));
  builder = call(builder, "add_categorical_features", numpy().attr("asarray")(categorical));
  if (prediction_index >= 0) {
    builder = call(builder, "add_prediction_name", prediction_feature);
    builder = call(builder, "add_prediction_training_data", column_rows(prediction_index, training));
    builder = call(builder, "add_prediction_validation_data", column_rows(prediction_index, validation));
    builder = call(builder, "add_prediction_test_data", column_rows(prediction_index, testing));
  }
  if (nb::len(target_verdict) == 0) builder = call(builder, "set_continuous_target");
  if (!a["dataset_name"].is_none()) builder = call(builder, "add_name", a["dataset_name"]);
  return builder;
}

// The array must have two dimensions; a flat one has no second entry in its shape and raises an
// error here.
std::int64_t array_columns(nb::handle array) { return nb::cast<std::int64_t>(array.attr("shape")[nb::int_(1)]); }

nb::object from_nparray(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_nparray", kFromNparray, args, kwargs);
  // Checked ahead of building the frame, so a wrong width is reported as a dataset error and not
  // as one from pandas.
  if (static_cast<std::int64_t>(nb::len(a["feature_names"])) != array_columns(a["x"])) {
    throw common::DatasetError(
        "The number of feature names does not match the number of columns in the provided array.");
  }
  nb::object frame = pandas().attr("DataFrame")(a["x"], "columns"_a = a["feature_names"]);
  nb::dict forwarded;
  forwarded["x"] = frame;
  // Defaults were filled in by the binding above, so the forwarded values settle every parameter
  // of from_dataframe. The feature names are not forwarded because the frame now carries them as
  // its columns.
  for (const char* key : {"train_valid_test_splits", "target_feature", "prediction_feature", "cat_features",
                          "cont_features", "id_features", "date_features", "convert_date_cols", "datetime_format",
                          "dataset_name", "random_seed"}) {
    forwarded[key] = a[key];
  }
  return cls.attr("from_dataframe")(**forwarded);
}

nb::object from_split_nparrays(nb::handle cls, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("from_split_nparrays", kFromSplitNparrays, args, kwargs);
  const auto names = static_cast<std::int64_t>(nb::len(a["feature_names"]));
  // All three widths are checked before any frame is made. As every array is required, a split
  // without data is given as an array with no rows but the full number of columns.
  for (const char* part : {"training", "validation", "testing"}) {
    if (names != array_columns(a[part])) {
      throw common::DatasetError(std::string("The number of feature names does not match the number of columns in "
                                             "the ") +
                                 part + " array.");
    }
  }
  nb::dict forwarded;
  for (const char* part : {"training", "validation", "testing"}) {
    forwarded[part] = pandas().attr("DataFrame")(a[part], "columns"_a = a["feature_names"]);
  }
  for (const char* key : {"target_feature", "prediction_feature", "cat_features", "cont_features", "id_features",
                          "date_features", "convert_date_cols", "datetime_format", "dataset_name"}) {
    forwarded[key] = a[key];
  }
  // Going through `cls` keeps a subclass's own from_split_dataframes in use.
  return cls.attr("from_split_dataframes")(**forwarded);
}

// The class method wrapper supplies the class as the first argument, which is why functions passed
// here must take `cls` ahead of the positional and keyword arguments.
template <typename Function>
nb::object class_level(const char* name, Function function) {
  return builtins().attr("classmethod")(nb::cpp_function(function, nb::name(name)));
}

}  // namespace

void add_simple_factories(nb::dict members) {
  // Static because the function takes no class; the factories still reach it through `cls`, so it
  // must keep this name.
  members["smart_convert_dataframe"] =
      builtins().attr("staticmethod")(nb::cpp_function(&smart_convert_dataframe, nb::name("smart_convert_dataframe")));
  members["from_dataframe"] = class_level("from_dataframe", &from_dataframe);
  members["from_split_dataframes"] = class_level("from_split_dataframes", &from_split_dataframes);
  members["from_nparray"] = class_level("from_nparray", &from_nparray);
  members["from_split_nparrays"] = class_level("from_split_nparrays", &from_split_nparrays);
}

}  // namespace pellar::core::datasets::py
