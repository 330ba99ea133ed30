#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/missing_markers.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/guessed_kinds.hpp"
#include "core/datasets/py/arrow_columns.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/detected_ids.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/label_numbers.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/datasets/py/values_internal.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }
nb::handle builtins() { return common::py::cached_module("builtins"); }

std::int64_t column_count(nb::handle frame) { return nb::cast<std::int64_t>(frame.attr("shape")[nb::int_(1)]); }

std::int64_t distinct_columns(nb::handle frame) {
  return static_cast<std::int64_t>(nb::len(frame.attr("columns").attr("unique")()));
}

// The position of the column `label`; a label that is no column is refused naming the role.
std::int64_t column_position(nb::handle columns, nb::handle label, const char* role, const char* where) {
  if (!common::py::sequence_contains(columns, label)) {
    throw common::DatasetError(std::string(role) + " feature " + text_of(label) + " not present in " + where +
                               ". Its columns are: " + common::listed_names(common::py::texts_of(columns)) + ".");
  }
  return nb::cast<std::int64_t>(columns.attr("get_loc")(label));
}

// The columns of `frame` (read as `columns`) whose labels are not in `excluded`, in frame
// order, and that frame. The new frame shares the columns' values with `frame` (each column
// its own block), copying none.
std::pair<nb::object, std::vector<nb::object>> without_columns(nb::handle frame, const std::vector<nb::object>& columns,
                                                               nb::handle excluded) {
  nb::object keep = frame.attr("columns").attr("isin")(excluded).attr("__invert__")();
  nb::object labels = frame.attr("columns")[keep];
  nb::object positions = common::py::cached_module("numpy").attr("flatnonzero")(keep);
  nb::dict by_key = common::py::new_dict();
  std::vector<nb::object> kept;
  std::int64_t key = 0;
  for (nb::handle position : positions) {
    kept.push_back(columns[nb::cast<std::size_t>(position)]);
    by_key[nb::int_(key++)] = kept.back();
  }
  nb::object result = pandas().attr("DataFrame")(by_key, "index"_a = nb::object(frame.attr("index")), "copy"_a = false);
  nb::setattr(result, "columns", labels);
  return {result, std::move(kept)};
}

// The feature columns of date-times or Python dates that the caller names in no kind list:
// they are date features, in frame order.
nb::list unnamed_dates(nb::handle features, const std::vector<nb::object>& columns, const FactoryOptions& a) {
  nb::list dates = common::py::new_list();
  nb::object labels = features.attr("columns");
  for (std::size_t position = 0; position < columns.size(); ++position) {
    nb::object label = labels[nb::int_(position)];
    bool named = false;
    for (nb::handle names : {a.cat_features, a.cont_features, a.id_features, a.date_features}) {
      named = named || (!names.is_none() && common::py::sequence_contains(names, label));
    }
    if (!named && column_holds(columns[position]) == ColumnHolds::kDates) dates.append(label);
  }
  return dates;
}

// Steps shared by both frame factories: the categorical list after the target's kind and
// the caller's lists are taken into account. Returns (categorical names, whether the target
// is categorical). `target` is the target column, `feature_columns` the columns of `features`.
std::pair<nb::list, bool> feature_kinds(nb::handle target, nb::handle target_label, nb::handle features,
                                        const std::vector<nb::object>& feature_columns, const FactoryOptions& a) {
  nb::object cat_features = a.cat_features;
  nb::list categorical = cat_features.is_none() ? nb::list() : common::py::as_list(cat_features);
  bool target_categorical = true;
  const auto rows = static_cast<std::int64_t>(nb::len(target));
  if (common::py::sequence_contains(categorical, target_label)) {
    categorical.attr("remove")(target_label);
  } else {
    target_categorical = guessed_kinds({nb::borrow(target)}, rows)[0] != GuessedKind::kContinuous;
  }
  nb::object cont_features = a.cont_features;
  if (cat_features.is_none()) {
    if (cont_features.is_none()) {
      // The guess names columns by text; the labels themselves are kept (an integer stays one).
      nb::object labels = features.attr("columns");
      categorical = nb::list();
      for (std::int64_t position : categorical_positions(feature_columns, rows)) {
        categorical.append(labels[nb::int_(position)]);
      }
    } else {
      nb::object labels = features.attr("columns");
      LabelNumbers numbers;
      categorical = picked(labels, positions_not_in(numbers.of(labels), numbers.of(cont_features)));
    }
  }
  for (nb::handle names : {a.id_features, a.date_features}) {
    if (names.is_none()) continue;
    nb::object remaining = builtins().attr("set")(categorical).attr("difference")(builtins().attr("set")(names));
    categorical = common::py::as_list(builtins().attr("sorted")(remaining));
  }
  return {categorical, target_categorical};
}

void check_categorical_present(nb::handle categorical, nb::handle labels) {
  // Each name is looked up with Python's equality: NumPy would turn a list of integer and text
  // labels into texts, and the integer 3 would then miss the column labelled 3.
  nb::list labels_list = common::py::as_list(labels);
  std::vector<std::string> missing;
  for (nb::handle name : categorical) {
    if (!common::py::sequence_contains(labels_list, name)) missing.push_back(common::py::text_of(name));
  }
  if (missing.empty()) return;
  throw common::DatasetError("Categorical features specified that are not present in dataframe. Not columns: " +
                             common::listed_names(missing) +
                             "; the columns are: " + common::listed_names(common::py::texts_of(labels)) + ".");
}

nb::object or_empty(nb::handle names) { return names.is_none() ? nb::object(nb::list()) : nb::borrow(names); }

// What a factory's stacked frame splits into: the target and prediction columns, the
// features, and the kinds worked out for them.
struct FrameRoles {
  std::int64_t target_index = 0;
  nb::object target_name;
  std::int64_t prediction_index = -1;
  nb::object features;
  /// The columns of `df`, and those of `features`, as series.
  std::vector<nb::object> columns, feature_columns;
  nb::list categorical = common::py::new_list();
  nb::object ids;
  nb::object dates;
  bool target_categorical = true;
};

// The roles of `df`'s columns. The target is the named column (the name itself its name,
// when `named_by_option`; else its label), or the last column without a name (`by_truth`: an
// empty name too). Categorical names must be among `present` (the features' labels when unset).
FrameRoles frame_roles(nb::handle cls, nb::handle df, const FactoryOptions& a, bool by_truth, bool named_by_option,
                       const char* where, nb::handle present = nb::handle()) {
  FrameRoles roles;
  nb::object columns = df.attr("columns");
  const bool named = by_truth ? common::py::truth(a.target_feature) : !a.target_feature.is_none();
  roles.target_index = named ? column_position(columns, a.target_feature, "Target", where) : column_count(df) - 1;
  nb::object target_label = columns[nb::int_(roles.target_index)];
  roles.target_name = named && named_by_option ? a.target_feature : target_label;
  if (!a.prediction_feature.is_none()) {
    roles.prediction_index = column_position(columns, a.prediction_feature, "Prediction", "dataframe");
  }
  nb::list excluded = common::py::new_list();
  excluded.append(target_label);
  if (roles.prediction_index >= 0) excluded.append(columns[nb::int_(roles.prediction_index)]);
  roles.columns = frame_columns(df);
  std::tie(roles.features, roles.feature_columns) = without_columns(df, roles.columns, excluded);
  auto [categorical, target_categorical] = feature_kinds(roles.columns[static_cast<std::size_t>(roles.target_index)],
                                                         roles.target_name, roles.features, roles.feature_columns, a);
  check_categorical_present(categorical, present.is_valid() ? present : nb::handle(roles.features.attr("columns")));
  roles.ids = a.id_features.is_none() ? nb::object(id_features_for(cls, roles.features, roles.feature_columns, a))
                                      : a.id_features;
  if (a.id_features.is_none() && nb::len(roles.ids) > 0) categorical = without_names(categorical, roles.ids);
  // A date no list names is a date feature: an instant, never a set of days.
  roles.dates = or_empty(a.date_features);
  if (nb::list dates = unnamed_dates(roles.features, roles.feature_columns, a); nb::len(dates) > 0) {
    categorical = without_names(categorical, dates);
    nb::list all_dates = common::py::new_list();
    for (nb::handle date : roles.dates) all_dates.append(date);
    for (nb::handle date : dates) all_dates.append(date);
    roles.dates = all_dates;
  }
  roles.categorical = categorical;
  roles.target_categorical = target_categorical;
  return roles;
}

// The names, kinds and flags a factory's builder takes from the roles (`categorical` as the
// factory stores the list).
void fill_names(SimpleDatasetBuilder& b, const FrameRoles& roles, nb::handle categorical, const FactoryOptions& a) {
  b.feature_names = common::py::as_list(roles.features.attr("columns"));
  b.target_name = roles.target_name;
  b.set_kind(FeatureKind::kId, roles.ids);
  b.set_kind(FeatureKind::kDate, roles.dates);
  b.set_kind(FeatureKind::kCategorical, categorical);
  if (roles.prediction_index >= 0) b.prediction_name = a.prediction_feature;
  if (!roles.target_categorical) b.target_categorical = false;
  if (!a.dataset_name.is_none()) b.name = a.dataset_name;
}

// What the present cells of an object column hold, counted up to the first value that is
// neither a truth value nor missing (a column of texts stops at its first cell).
ObjectCells object_cells(nb::handle column) {
  ObjectCells cells;
  if (!numpy_kind_in(column.attr("dtype"), "O")) {
    cells.other = 1;
    return cells;
  }
  const common::py::MissingMarkers markers;
  nb::object numpy_bool = numpy().attr("bool_");
  for (nb::handle value : column.attr("to_numpy")()) {
    if (PyBool_Check(value.ptr()) || nb::isinstance(value, numpy_bool)) {
      ++cells.truth;
    } else if (!markers.is_missing(value)) {
      ++cells.other;
      break;
    }
  }
  return cells;
}

// Whether a column's texts hold a code written with leading zeros (a postcode, an account
// number), which the conversion to numbers would lose.
bool holds_zero_padded_codes(nb::handle column) {
  for (nb::handle value : column.attr("to_numpy")()) {
    if (!PyUnicode_Check(value.ptr())) continue;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) throw nb::python_error();
    if (zero_padded_code(std::string_view(text, static_cast<std::size_t>(size)))) return true;
  }
  return false;
}

// Whether every present value of a column is a text (an object or text column).
bool holds_texts(nb::handle column) {
  nb::object inferred = pandas().attr("api").attr("types").attr("infer_dtype")(column, "skipna"_a = true);
  return nb::cast<std::string>(inferred) == "string";
}

}  // namespace

void refuse_unusable_columns(nb::handle frame) {
  if (!nb::hasattr(frame, "columns")) return;
  std::string message = unusable_columns_message(frame.attr("columns"));
  if (message.empty()) message = unreadable_cells_message(frame);
  if (!message.empty()) throw common::DatasetError(message);
}

void smart_convert_dataframe(nb::handle df, nb::handle date_features, nb::handle convert_date_cols,
                             nb::handle datetime_format) {
  const bool convert_dates = common::py::truth(convert_date_cols);
  // pandas takes an assignment into a frame that nobody else refers to for chained
  // assignment (it counts references); the frame is the caller's, so one more is held here.
  nb::object frame = nb::borrow(df);
  nb::object is_datetime = pandas().attr("api").attr("types").attr("is_datetime64_any_dtype");
  nb::object is_numeric = pandas().attr("api").attr("types").attr("is_numeric_dtype");
  for (nb::handle column : common::py::as_list(df.attr("columns"))) {
    // A pyarrow-backed column becomes the pandas column of its values first.
    if (std::optional<nb::object> native = arrow_counterpart(df[column])) df[column] = *native;
    // Durations are read as their nanoseconds, a missing one missing (as numbers, a missing
    // duration was the smallest 64-bit integer, 292 years below zero).
    if (std::optional<nb::object> numbers = duration_nanoseconds(df[column])) df[column] = *numbers;
    // Numbers (and truth values) are left as they are by the conversion: replacing them
    // with themselves would only copy the frame's storage column by column. The tests read
    // the dtype: pandas answers False for a Series of some date-time dtypes it calls dates.
    // A Categorical is kept too: its values are the categories the caller declared, whether
    // they are written as texts or as numbers (a store number, a rating from 1 to 5).
    nb::object dtype = df[column].attr("dtype");
    const bool categories = nb::isinstance(dtype, pandas().attr("CategoricalDtype"));
    if (!categories && !common::py::truth(is_datetime(dtype)) && !common::py::truth(is_numeric(dtype))) {
      nb::object values = df[column];
      if (holds_truth_values(object_cells(values))) {
        // Truth values with blanks stay truth values, the blanks missing.
        df[column] = values.attr("astype")("boolean");
      } else {
        try {
          nb::object numbers = pandas().attr("to_numeric")(values);
          // Codes written with leading zeros stay texts.
          if (!holds_zero_padded_codes(values)) df[column] = numbers;
        } catch (nb::python_error& error) {
          if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
        }
      }
    }
    // A date feature still written as texts is read as its dates even without the flag: left
    // as texts, every scan that measures dates would stop at its first text.
    const bool named_date = !date_features.is_none() && common::py::sequence_contains(date_features, column);
    if (named_date && (convert_dates || holds_texts(df[column]))) {
      nb::dict options = common::py::new_dict();
      options["errors"] = "coerce";
      options["exact"] = true;
      if (nb::len(datetime_format) > 0) options["format"] = datetime_format;
      df[column] = pandas().attr("to_datetime")(df[column], **options);
    }
  }
}

nb::object builder_from_dataframe(nb::handle cls, nb::handle x, const FactoryOptions& a) {
  refuse_unusable_columns(x);
  if (distinct_columns(x) != column_count(x)) throw common::DatasetError("Duplicate columns in dataframe.");
  // The frame's own columns are shared, not copied: the conversion replaces columns of
  // this frame only, never the caller's.
  nb::object df = x.attr("copy")("deep"_a = false);
  smart_convert_dataframe(df, a.date_features, a.convert_date_cols, a.datetime_format);
  const FrameRoles roles = frame_roles(cls, df, a, true, false, "dataframe");
  nb::object builder = cls();
  SimpleDatasetBuilder& b = nb::cast<SimpleDatasetBuilder&>(builder);
  b.feature_data = roles.features;
  b.target_data = roles.columns[static_cast<std::size_t>(roles.target_index)];
  b.set_splits(a.train_valid_test_splits, a.random_seed);
  fill_names(b, roles, common::py::as_list(roles.categorical), a);
  if (roles.prediction_index >= 0) b.prediction_data = roles.columns[static_cast<std::size_t>(roles.prediction_index)];
  return builder;
}

nb::object builder_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation, nb::handle testing,
                                         const FactoryOptions& a) {
  const char* names[] = {"training", "validation", "testing"};
  nb::object parts[] = {nb::borrow(training), nb::borrow(validation), nb::borrow(testing)};
  nb::list feature_columns = common::py::new_list();
  for (int i = 0; i < 3; ++i) {
    if (parts[i].is_none()) continue;
    // A part without columns is an empty split; the parts together must have columns.
    if (nb::len(nb::object(parts[i].attr("columns"))) > 0) refuse_unusable_columns(parts[i]);
    feature_columns = common::py::as_list(builtins().attr("dict").attr("fromkeys")(parts[i].attr("columns")));
    if (distinct_columns(parts[i]) < column_count(parts[i])) {
      throw common::DatasetError(std::string("Duplicate columns in ") + names[i] + " dataframe.");
    }
    if (i > 0 && !parts[0].is_none() && column_count(parts[0]) > 0 &&
        column_count(parts[i]) != distinct_columns(parts[0])) {
      throw common::DatasetError(std::string(i == 1 ? "Validation" : "Testing") +
                                 " dataframe contains columns not in training dataframe");
    }
  }
  const bool any_part = !parts[0].is_none() || !parts[1].is_none() || !parts[2].is_none();
  if (any_part && nb::len(feature_columns) == 0) refuse_unusable_columns(pandas().attr("DataFrame")());
  nb::object frames[3];
  for (int i = 0; i < 3; ++i) {
    frames[i] = parts[i].is_none() ? pandas().attr("DataFrame")("columns"_a = feature_columns)
                                   : parts[i].attr("copy")("deep"_a = true);
  }
  for (nb::object& frame : frames) {
    smart_convert_dataframe(frame, a.date_features, a.convert_date_cols, a.datetime_format);
  }
  // Parts without rows take no part in the column types; the column order is the
  // training frame's, then labels first met in a later part.
  nb::list order = common::py::new_list();
  nb::list stacked = common::py::new_list();
  nb::list all = common::py::new_list();
  for (nb::object& frame : frames) {
    for (nb::handle label : frame.attr("columns")) {
      if (!common::py::sequence_contains(order, label)) order.append(label);
    }
    nb::object relabelled = frame.attr("reset_index")("drop"_a = true);
    all.append(relabelled);
    if (nb::len(relabelled) > 0) stacked.append(relabelled);
  }
  nb::object df = pandas().attr("concat")(stacked.size() > 0 ? stacked : all);
  if (nb::len(df) == 0) throw common::DatasetError("No feature data provided.");
  df = df[order];
  const auto training_count = static_cast<std::int64_t>(nb::len(frames[0]));
  const auto validation_count = static_cast<std::int64_t>(nb::len(frames[1]));
  const auto testing_count = static_cast<std::int64_t>(nb::len(frames[2]));
  const std::int64_t valid_offset = training_count;
  const std::int64_t test_offset = training_count + validation_count;

  const FrameRoles roles = frame_roles(cls, df, a, false, true, "dataframes", feature_columns);
  nb::object features = roles.features;
  auto rows = [](std::int64_t begin, std::int64_t count) -> nb::object {
    return common::py::cached_module("builtins").attr("slice")(begin, begin + count);
  };
  nb::object training_rows = rows(0, valid_offset);
  nb::object validation_rows = rows(valid_offset, validation_count);
  nb::object testing_rows = rows(test_offset, testing_count);
  auto column_rows = [&](std::int64_t position, nb::handle slice) -> nb::object {
    return df.attr("iloc")[common::py::tuple_of(slice, nb::int_(position))];
  };
  nb::object builder = cls();
  SimpleDatasetBuilder& b = nb::cast<SimpleDatasetBuilder&>(builder);
  b.training_data = features.attr("iloc")[training_rows];
  b.training_target = column_rows(roles.target_index, training_rows);
  b.validation_data = features.attr("iloc")[validation_rows];
  b.validation_target = column_rows(roles.target_index, validation_rows);
  b.test_data = features.attr("iloc")[testing_rows];
  b.test_target = column_rows(roles.target_index, testing_rows);
  // As plain Python labels: NumPy's array of integer and text labels would turn the integers into texts.
  fill_names(b, roles, pandas().attr("Index")(roles.categorical).attr("tolist")(), a);
  if (roles.prediction_index >= 0) {
    b.training_prediction = column_rows(roles.prediction_index, training_rows);
    b.validation_prediction = column_rows(roles.prediction_index, validation_rows);
    b.test_prediction = column_rows(roles.prediction_index, testing_rows);
  }
  return builder;
}

nb::object array_frame(nb::handle array, nb::handle feature_names, const char* where) {
  const auto columns = nb::cast<std::int64_t>(array.attr("shape")[nb::int_(1)]);
  if (static_cast<std::int64_t>(nb::len(feature_names)) != columns) {
    throw common::DatasetError(std::string("The number of feature names does not match the number of columns in ") +
                               where + ".");
  }
  return pandas().attr("DataFrame")(array, "columns"_a = feature_names);
}

}  // namespace pellar::core::datasets::py
