/*
 * Answers questions about a dataset's columns: their names by kind, their value types, their row
 * counts and which kind each feature is assigned to. Functions that take the native state read its
 * members directly, while those that take a Python handle mostly go through attributes, so that a
 * class overriding one is heard. Where a dataset was cut from one source frame, labels and types
 * are read from that frame, which spares building the stacked or joined frames. The two kind
 * setters share one helper that replaces both kind lists together, and the kind predicates then
 * read those lists.
 */
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/label_numbers.hpp"
#include "core/datasets/kind_lists.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

using KindList = nb::list BasePandasDatasetMixin::*;

// `assigned` and `other` say which member receives the first and which the second list of the
// result, so one body serves both setters. The members are written only after
// `assign_feature_kind` returns; if it throws, both keep their old lists. `nb::borrow` checks no
// type, so the two items must really be lists.
void set_kind(nb::handle self, nb::handle value, KindList assigned, KindList other) {
  BasePandasDatasetMixin& dataset = dataset_state(self);
  // The restricted names may be widened by a subclass (the protected attribute).
  nb::tuple kinds = assign_feature_kind(value, dataset.feature_names, self.attr("get_restricted_features")(),
                                        dataset.id_features, dataset.date_features);
  dataset.*assigned = nb::borrow<nb::list>(kinds[0]);
  dataset.*other = nb::borrow<nb::list>(kinds[1]);
}

}  // namespace

// Python's `len`, so a part that is None raises instead of counting as zero rows.
std::int64_t rows_of(nb::handle part) { return static_cast<std::int64_t>(nb::len(part)); }

std::int64_t number_of_samples(const BasePandasDatasetMixin& self) {
  return self.split_rows(0) + self.split_rows(1) + self.split_rows(2);
}

nb::object columns_at(nb::handle frame, nb::handle indices) {
  // `slice(None)` is the bare colon of `frame.iloc[:, indices]`. The selection is by position, so
  // repeated or non-text labels do not matter.
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  return frame.attr("iloc")[common::py::tuple_of(all_rows, indices)];
}

nb::list feature_column_labels(nb::handle dataset) {
  nb::handle mixin = nb::type<BasePandasDatasetMixin>();
  // The shortcut holds only while the class still has the mixin's own `features` member, compared
  // by identity. A class that redefines it may show other columns, so its frame is asked instead.
  if (nb::isinstance<BasePandasDatasetMixin>(dataset) &&
      nb::getattr(dataset.type(), "features").is(nb::getattr(mixin, "features"))) {
    const BasePandasDatasetMixin& state = dataset_state(dataset);
    if (state.cut_from_source() && !state.stacked_made(BasePandasDatasetMixin::kFeaturesPart)) {
      // With source columns id, age, day, pay, where id is an id and day a date, the positions are
      // 1 and 3 and the labels are age and pay. Once the stacked features are made or replaced,
      // that frame decides.
      nb::object labels = state.source(BasePandasDatasetMixin::kFeaturesPart).attr("columns");
      return common::py::as_list(labels.attr("take")(state.non_date_id_indices));
    }
  }
  return common::py::as_list(dataset.attr("features").attr("columns"));
}

nb::object measured_feature_names(nb::handle dataset) {
  // Read through the dataset's own readers, so that a class replacing `feature_names` is
  // measured on what it answers.
  nb::object features = dataset.attr("feature_names");
  // The None defaults let a class without these members fall through to its plain `feature_names`,
  // as does a dataset with no dates.
  nb::object dates = nb::getattr(dataset, "date_feature_names", nb::none());
  nb::object all = nb::getattr(dataset, "all_feature_names", nb::none());
  if (dates.is_none() || all.is_none() || nb::len(dates) == 0) return features;
  nb::list measured = common::py::new_list();
  // Walking all names, not features followed by dates, keeps column order: for all (a, d, b, i),
  // features (a, b) and dates (d), the result is (a, d, b), and the id i drops out.
  for (nb::handle name : all) {
    if (common::py::sequence_contains(features, name) || common::py::sequence_contains(dates, name)) {
      measured.append(name);
    }
  }
  return nb::tuple(measured);
}

nb::list shared_measured_feature_names(nb::handle base, nb::handle comparison) {
  nb::object theirs = measured_feature_names(comparison);
  nb::list names = common::py::new_list();
  // For base names (a, b, b, c) and comparison names (c, b) this gives [b, c]: the base sets the
  // order, and the second b is skipped.
  for (nb::handle name : measured_feature_names(base)) {
    if (common::py::sequence_contains(theirs, name) && !common::py::sequence_contains(names, name)) names.append(name);
  }
  return names;
}

nb::object measured_features(nb::handle dataset, const char* suffix) {
  nb::object dates = nb::getattr(dataset, "date_feature_names", nb::none());
  const bool with_dates = !dates.is_none() && nb::len(dates) > 0;
  // With dates and the suffix "_training", `measured_features_training` is tried first, then
  // `features_training`. The second look-up has no default, so a class with neither raises.
  nb::object frame =
      with_dates ? nb::getattr(dataset, (std::string("measured_features") + suffix).c_str(), nb::none()) : nb::none();
  return frame.is_none() ? nb::object(nb::getattr(dataset, (std::string("features") + suffix).c_str())) : frame;
}

nb::tuple names_at(const BasePandasDatasetMixin& self, nb::handle indices) {
  nb::list picked = common::py::new_list();
  for (nb::handle position : indices) picked.append(self.feature_names[position]);
  return nb::tuple(picked);
}

nb::tuple feature_names_of(const BasePandasDatasetMixin& self) {
  // One `LabelNumbers` numbers all three lists, so that equal labels can be matched as integers.
  // With features a, b, c, d, id a and date c, positions 1 and 3 remain, giving (b, d).
  LabelNumbers numbers;
  std::vector<std::int64_t> ids_and_dates = numbers.of(self.id_features);
  for (std::int64_t date : numbers.of(self.date_features)) ids_and_dates.push_back(date);
  return nb::tuple(picked(self.feature_names, positions_not_in(numbers.of(self.feature_names), ids_and_dates)));
}

void set_categorical_features(nb::handle self, nb::handle value) {
  set_kind(self, value, &BasePandasDatasetMixin::categorical_features, &BasePandasDatasetMixin::continuous_features);
}

void set_continuous_features(nb::handle self, nb::handle value) {
  set_kind(self, value, &BasePandasDatasetMixin::continuous_features, &BasePandasDatasetMixin::categorical_features);
}

nb::object segment_object(DatasetSegment segment) { return nb::cast(segment); }

DatasetSegment segment_of(nb::handle segment) {
  DatasetSegment which{};
  // `try_cast` reports failure instead of throwing, which lets the message quote the value: the
  // text "training" ends it with "not 'training'."
  if (!nb::try_cast<DatasetSegment>(segment, which)) {
    throw common::TypeMismatch(
        "A dataset segment is one of DatasetSegment.ALL, DatasetSegment.TRAINING, "
        "DatasetSegment.VALIDATION and DatasetSegment.TESTING, not " +
        nb::cast<std::string>(nb::repr(segment)) + ".");
  }
  return which;
}

bool is_target_categorical(const BasePandasDatasetMixin& self) { return self.target_categorical; }

bool is_target_continuous(const BasePandasDatasetMixin& self) { return !self.target_categorical; }

namespace {

// A feature's column as the source frame holds it, where the dataset was cut from one (its
// parts are taken from it by rows, so the type is the source's), else as the dataset's data does.
nb::object feature_column(const BasePandasDatasetMixin& self, nb::handle afeature) {
  // The target and prediction are not among the source features, so asking for them goes to
  // `all_data()`, which may build the joined frame. A source column spans all source rows under
  // their own labels, so use it for its type, not for values by dataset row.
  nb::object source = self.source(BasePandasDatasetMixin::kFeaturesPart);
  const bool in_source = self.cut_from_source() && common::py::sequence_contains(source.attr("columns"), afeature);
  return in_source ? nb::object(source[afeature]) : nb::object(self.all_data()[afeature]);
}

}  // namespace

bool is_numerical(const BasePandasDatasetMixin& self, nb::handle afeature) {
  nb::object column = feature_column(self, afeature);
  nb::handle types = common::py::cached_module("pandas").attr("api").attr("types");
  // pandas counts booleans as numeric here. The answer comes from the dtype alone, whatever kind
  // list names the feature.
  return nb::cast<bool>(types.attr("is_numeric_dtype")(column.attr("dtype")));
}

bool holds_datetimes(nb::handle dataset, nb::handle afeature) {
  if (nb::isinstance<BasePandasDatasetMixin>(dataset)) {
    nb::object column = feature_column(dataset_state(dataset), afeature);
    // An object column of Python dates (or naive date-times) is one of date-times too.
    return holds_datetime_values(column);
  }
  // Another kind of dataset answers through its feature's values, when they carry a dtype, or
  // through the one column's type a frame of a SQL engine names (Spark's "date", "timestamp").
  nb::object values = dataset.attr("feature")(afeature);
  nb::object dtype = nb::getattr(values, "dtype", nb::none());
  if (!dtype.is_none()) return is_datetime_type(dtype);
  nb::object types = nb::getattr(values, "dtypes", nb::none());
  // Exactly one (name, type) pair is expected, such as [("when", "timestamp")], which gives true.
  // Any other shape answers false instead of raising.
  if (!nb::isinstance<nb::list>(types) || nb::len(types) != 1) return false;
  nb::object pair = nb::borrow<nb::list>(types)[0];
  if (!nb::isinstance<nb::tuple>(pair) || nb::len(pair) != 2) return false;
  nb::object type = nb::borrow<nb::tuple>(pair)[1];
  if (!nb::isinstance<nb::str>(type)) return false;
  const std::string text = nb::cast<std::string>(type);
  return text == "date" || text == "timestamp" || text == "timestamp_ntz";
}

void refuse_reading_as_numbers(nb::handle dataset, nb::handle afeature) {
  // Only a pandas dataset's own columns are known here; other datasets' values reach the
  // numeric readers as they are.
  if (!nb::isinstance<BasePandasDatasetMixin>(dataset)) return;
  nb::object column;
  try {
    column = feature_column(dataset_state(dataset), afeature);
  } catch (nb::python_error&) {
    // A name the dataset does not hold is refused by the caller's own look-up.
    return;
  }
  nb::object dtype = column.attr("dtype");
  nb::handle pandas = common::py::cached_module("pandas");
  NumbersReading reading = NumbersReading::kReadable;
  // `infer_dtype` scans the values, so it runs only for object columns. Missing values are
  // skipped: "a", None, "b" is refused as text, whereas "a", 1 is inferred as mixed and passes
  // this check.
  if (nb::isinstance(dtype, pandas.attr("CategoricalDtype"))) {
    reading = NumbersReading::kCategories;
  } else if (nb::isinstance(dtype, pandas.attr("StringDtype")) ||
             (numpy_kind_in(dtype, "O") && nb::cast<std::string>(pandas.attr("api").attr("types").attr("infer_dtype")(
                                               column, "skipna"_a = true)) == "string")) {
    reading = NumbersReading::kTexts;
  }
  if (reading == NumbersReading::kReadable) return;
  // The target, read by its name where it is no feature, is made categorical otherwise.
  const BasePandasDatasetMixin& state = dataset_state(dataset);
  // A name that is both the target's and a feature's counts as a feature.
  const bool target =
      state.target_name.equal(afeature) && !common::py::sequence_contains(state.feature_names, afeature);
  const std::optional<std::string> refusal = numbers_reading_refusal(nb::cast<std::string>(nb::repr(afeature)), reading,
                                                                     nb::cast<std::string>(nb::str(dtype)), target);
  if (refusal) throw common::InvalidArgument(*refusal);
}

// This and the next three predicates search the lists as they stand now, so a kind setter changes
// later answers, and an unknown name gives false.
bool is_categorical_feature(const BasePandasDatasetMixin& self, nb::handle afeature) {
  return common::py::sequence_contains(self.categorical_features, afeature);
}

bool is_continuous_feature(const BasePandasDatasetMixin& self, nb::handle afeature) {
  return common::py::sequence_contains(self.continuous_features, afeature);
}

bool is_id_feature(const BasePandasDatasetMixin& self, nb::handle afeature) {
  return common::py::sequence_contains(self.id_features, afeature);
}

bool is_date_feature(const BasePandasDatasetMixin& self, nb::handle afeature) {
  return common::py::sequence_contains(self.date_features, afeature);
}

nb::tuple get_restricted_features(const BasePandasDatasetMixin& self) { return common::py::tuple_of(self.target_name); }

nb::object get_dataset_history(const BasePandasDatasetMixin& self) { return self.history; }

// The dataset's own dict is returned, not a copy, so a caller's change to it shows in the dataset.
nb::object get_dataset_checksum(const BasePandasDatasetMixin& self) { return self.checksum; }

// `convert_dtypes` returns a new frame, for example with int64 columns as nullable Int64, so the
// kept joined frame retains its types.
nb::object to_dataframe(const BasePandasDatasetMixin& self) { return self.all_data().attr("convert_dtypes")(); }

}  // namespace pellar::core::datasets::py
