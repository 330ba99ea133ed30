/*
 * Implements the pandas dataset that carries a protected feature beside the features and targets
 * of its three splits. Construction from Python, from the builder and from a filter all pass
 * through make_bias, which checks lengths, computes checksums and extends the history. The
 * protected values are stored apart from the feature frames, so the profile, segment, comparison
 * and ordering functions handle that name themselves and leave other columns to the base dataset
 * code. One table, kSplits, ties each split to its accessors and its protected field.
 */
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "common/py/checked_objects.hpp"

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"
#include "core/datasets/py/values_internal.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// Member pointers let one loop serve the three splits: `(self.*split.features)()` calls an
// accessor, while `self.*split.protected_values` reads or writes a field.
struct SplitFields {
  DatasetSegment segment;
  const char* split;
  nb::object (BasePandasDatasetMixin::*features)() const;
  nb::object (BasePandasDatasetMixin::*target)() const;
  nb::object BiasPandasDataset::* protected_values;
  nb::object (BasePandasDatasetMixin::*joined)() const;
};

// The order is a rule, not a convenience. Positions 0, 1 and 2 are also the indexes given to
// split_rows and complete_joined and used by the arrays in make_bias and bias_filter, and stacked
// values follow it too.
constexpr SplitFields kSplits[] = {
    {DatasetSegment::TRAINING, "training", &BasePandasDatasetMixin::x_train, &BasePandasDatasetMixin::y_train,
     &BiasPandasDataset::protected_train, &BasePandasDatasetMixin::all_training},
    {DatasetSegment::VALIDATION, "validation", &BasePandasDatasetMixin::x_valid, &BasePandasDatasetMixin::y_valid,
     &BiasPandasDataset::protected_valid, &BasePandasDatasetMixin::all_validation},
    {DatasetSegment::TESTING, "testing", &BasePandasDatasetMixin::x_test, &BasePandasDatasetMixin::y_test,
     &BiasPandasDataset::protected_test, &BasePandasDatasetMixin::all_testing},
};

nb::handle pandas() { return common::py::cached_module("pandas"); }

BiasPandasDataset& bias_state(nb::handle self) { return nb::cast<BiasPandasDataset&>(self); }

// make_bias accepts a split that has features but no protected values. Padding to the feature row
// count keeps such a split from shifting the values of later splits when they are stacked.
nb::object padded_protected(const BiasPandasDataset& self, const SplitFields& split) {
  return padded_part(self.*split.protected_values, rows_of((self.*split.features)()));
}

// The stacked protected values as one plain array, placed by position.
nb::object protected_array(const BiasPandasDataset& self) {
  nb::list parts = common::py::new_list();
  for (const SplitFields& split : kSplits) parts.append(padded_protected(self, split).attr("to_numpy")());
  return common::py::cached_module("numpy").attr("concatenate")(parts);
}

}  // namespace

// The parts keep their own labels, so three training and two validation rows give the index 0, 1,
// 2, 0, 1. Callers must therefore select by position, not by label.
nb::object stacked_protected(const BiasPandasDataset& self) {
  nb::list parts = common::py::new_list();
  nb::list kept = common::py::new_list();
  for (const SplitFields& split : kSplits) {
    nb::object part = padded_protected(self, split);
    parts.append(part);
    // Empty parts are left out so that their dtype has no say in the result's. If every part is
    // empty they are all passed after all, because pandas refuses to concatenate an empty list.
    if (nb::len(part) > 0) kept.append(part);
  }
  return pandas().attr("concat")(kept.size() > 0 ? kept : parts);
}

nb::object stacked_protected(nb::handle self) { return stacked_protected(bias_state(self)); }

// An object field added to this class has to be listed here, or the garbage collector cannot see
// cycles that run through it.
int BiasPandasDataset::traverse(visitproc visit, void* arg) const {
  if (int result = BasePandasDatasetMixin::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, protected_name, protected_train, protected_valid, protected_test, col,
                               distances_train, indices_train, distances_valid, indices_valid);
}

// Assigning a fresh object releases the base's references as well as those declared here, so
// nothing has to be listed twice.
void BiasPandasDataset::clear() { *this = BiasPandasDataset(); }

// Adds the split's protected values to a joined frame in place. A Series is matched by label on
// assignment, which fits because make_bias renumbers the values from 0. An existing column of that
// name is overwritten.
void BiasPandasDataset::complete_joined(int split, nb::object& joined) const {
  joined.attr("__setitem__")(protected_name, this->*kSplits[split].protected_values);
}

namespace {

BiasPandasDataset make_bias(const BiasParts& a) {
  if (a.col.is_none()) throw common::InvalidArgument("col must not be None");
  // A missing history starts as an empty list; this dataset's own entry is added at the end.
  nb::object history = a.history.is_none() ? nb::list() : a.history;
  DatasetParts base = a.base;
  // Read in this order; a missing key fails with the mapping's own error.
  base.feature_names = a.col.attr("__getitem__")("features_col");
  base.categorical_features = a.col.attr("__getitem__")("cat_col");
  base.continuous_features = a.col.attr("__getitem__")("cont_col");
  // The base is initialized without a history, since the entry for this dataset needs the
  // checksum, which is not known until the end.
  base.history = nb::none();
  BiasPandasDataset self;
  // Must come before the length checks and checksums below, which read the rows and parts set up
  // here. Only the local copy is moved from, so a.base.name can still be read for the history.
  self.initialize(std::move(base));

  // Set ahead of the loop, because the empty series made for a missing split takes this name.
  self.protected_name = a.protected_name.is_none() ? nb::str("protected") : a.protected_name;
  nb::object given[] = {a.protected_train, a.protected_valid, a.protected_test};
  for (int i = 0; i < 3; ++i) {
    const SplitFields& split = kSplits[i];
    nb::object values = given[i];
    if (values.is_none()) {
      values = pandas().attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = self.protected_name);
    } else {
      // Discards the caller's labels, so the values line up with the features by position from 0.
      values = values.attr("reset_index")("drop"_a = true);
      const std::int64_t rows = self.split_rows(i);
      // Zero values are accepted for any split; otherwise the count must match exactly. With 10
      // feature rows, 0 or 10 values pass and 7 raise the error.
      if (rows_of(values) != 0 && rows_of(values) != rows) {
        throw common::InvalidArgument("The " + std::string(split.split) + " protected values have " +
                                      std::to_string(rows_of(values)) + " values but the " + split.split +
                                      " features have " + std::to_string(rows) + " rows.");
      }
    }
    self.*split.protected_values = values;
  }
  self.col = a.col;
  self.distances_train = a.distances_train;
  self.indices_train = a.indices_train;
  self.distances_valid = a.distances_valid;
  self.indices_valid = a.indices_valid;

  // An algorithmic dataset's checksums cover its feature parts only (each 0).
  std::vector<NamedPart> parts = feature_parts(self);
  // For an ordinary dataset the targets, protected values and predictions count as well, so a
  // change in any of those parts enters the checksums.
  if (!a.is_algorithmic) {
    using M = BasePandasDatasetMixin;
    parts.insert(parts.end(), {{"y_train", {}, M::kTargetPart, 0},
                               {"protected_train", self.protected_train},
                               {"y_valid", {}, M::kTargetPart, 1},
                               {"protected_valid", self.protected_valid},
                               {"y_test", {}, M::kTargetPart, 2},
                               {"protected_test", self.protected_test}});
    append_prediction_parts(parts, self);
  }
  store_checksums(self, parts, a.is_algorithmic);
  self.read_pandas_columns();
  // The entry holds the id, the name (empty text if None) and the checksum, so it can be made only
  // after store_checksums has run.
  nb::list own_history = common::py::as_list(history);
  own_history.append(
      common::py::tuple_of(nb::str(self.id.c_str()), a.base.name.is_none() ? nb::str("") : a.base.name, self.checksum));
  self.history = own_history;
  return self;
}

}  // namespace

// The nanobind form of a Python constructor: self points to raw memory, so it must not be read
// before the placement new. If make_bias throws, no object has been constructed there.
void bias_init(BiasPandasDataset* self, nb::handle x_train, nb::handle y_train, nb::handle protected_train,
               nb::handle prediction_train, nb::handle x_valid, nb::handle y_valid, nb::handle protected_valid,
               nb::handle prediction_valid, nb::handle x_test, nb::handle y_test, nb::handle protected_test,
               nb::handle prediction_test, nb::handle col, nb::handle distances_train, nb::handle indices_train,
               nb::handle distances_valid, nb::handle indices_valid, nb::handle history, nb::handle target_name,
               nb::handle target_categorical, nb::handle protected_name, nb::handle prediction_name,
               nb::handle prediction_categorical, nb::handle id_features, nb::handle date_features, nb::handle name,
               nb::handle is_algorithmic) {
  BiasParts a;
  a.base = split_parts(x_train, y_train, prediction_train, x_valid, y_valid, prediction_valid, x_test, y_test,
                       prediction_test);
  set_names(a.base, id_features, date_features, target_name, prediction_name, name, target_categorical,
            prediction_categorical);
  a.protected_train = nb::borrow(protected_train);
  a.protected_valid = nb::borrow(protected_valid);
  a.protected_test = nb::borrow(protected_test);
  a.col = nb::borrow(col);
  a.distances_train = nb::borrow(distances_train);
  a.indices_train = nb::borrow(indices_train);
  a.distances_valid = nb::borrow(distances_valid);
  a.indices_valid = nb::borrow(indices_valid);
  a.history = nb::borrow(history);
  a.protected_name = nb::borrow(protected_name);
  a.is_algorithmic = common::py::truth(is_algorithmic);
  new (self) BiasPandasDataset(make_bias(a));
}

nb::object new_bias_pandas_dataset(const BiasParts& parts) { return nb::cast(make_bias(parts)); }

// The protected values go in as a plain array, since the repeated labels of stacked_protected
// could not be matched to the frame's rows. Types are converted last so that the new column is
// covered too.
nb::object bias_to_dataframe(nb::handle self) {
  const BiasPandasDataset& dataset = bias_state(self);
  nb::object frame = to_dataframe(dataset);
  frame.attr("__setitem__")(dataset.protected_name, protected_array(dataset));
  return frame.attr("convert_dtypes")();
}

// The base profile is extended with one for the protected feature, over all splits and treated as
// categorical even when the values are numbers.
nb::object bias_generate_data_profile(nb::handle self, nb::handle group_by) {
  nb::object profile = generate_data_profile(self, group_by);
  nb::object categorical = nb::cast(FeatureType::Categorical);
  const BiasPandasDataset& dataset = bias_state(self);
  profile.attr("add_feature_profile")(
      get_feature_profile(self, dataset.protected_name, stacked_protected(dataset), categorical, nb::none()));
  return profile;
}

// Any name but the protected one goes to the base class's method. For the protected feature, the
// mask is evaluated into a boolean array and applied to one split or, for other segments, to the
// stacked values.
nb::object bias_get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  const BiasPandasDataset& dataset = bias_state(self);
  if (!same(name, dataset.protected_name)) {
    return nb::type<BasePandasDatasetMixin>().attr("get_segment_data")(self, name, dataset_segment, mask);
  }
  // Stays a null object when the mask is empty; the is_valid tests below rely on that to tell "no
  // mask" from a mask that selects nothing.
  nb::object rows;
  if (!is_empty_text(mask)) rows = get_eval(self, dataset_segment, mask).attr("to_numpy")("dtype"_a = "bool");
  const DatasetSegment chosen = segment_of(dataset_segment);
  for (const SplitFields& split : kSplits) {
    if (chosen == split.segment) {
      // Without a mask the stored series is returned as it is, possibly empty. With one it is
      // padded first, since a boolean array must be as long as what it selects from.
      if (!rows.is_valid()) return dataset.*split.protected_values;
      return padded_protected(dataset, split)[rows];
    }
  }
  // The stacked values repeat their split labels: the mask is applied by position.
  nb::object values = stacked_protected(dataset);
  if (!rows.is_valid()) return values;
  return values[rows];
}

bool bias_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature) {
  const BiasPandasDataset& dataset = bias_state(self);
  if (!same(afeature, dataset.protected_name)) return compare_columns(self, other_dataset, afeature);
  // Sample counts are compared first as a cheap way out. The other dataset's `protected` is read
  // only once it is known to be a bias dataset.
  if (!same(nb::int_(number_of_samples(dataset)), other_dataset.attr("number_of_samples"))) return false;
  if (!is_bias_dataset(other_dataset)) return false;
  return equal_columns(stacked_protected(dataset), other_dataset.attr("protected"));
}

nb::object bias_check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                                 nb::handle ids) {
  const BiasPandasDataset& dataset = bias_state(self);
  check_ordered_columns(self, gt_feature, lt_feature, dataset.protected_name);
  // Selecting a list of columns gives a new frame, so the helper columns added below do not end up
  // in the dataset's features.
  nb::object work = dataset.all_features()[common::py::as_list(dataset.feature_names)];
  work.attr("__setitem__")(dataset.target_name, dataset.all_target());
  work.attr("__setitem__")(dataset.protected_name, protected_array(dataset));
  nb::list id_names = checked_ids(self, ids);
  nb::object order_index;
  if (id_names.size() > 0) {
    for (nb::handle id_name : id_names) {
      nb::object text = work[id_name].attr("astype")("str");
      // Several ids are joined row by row as text: 12 and "A" become "12-A". The first id starts
      // the text, as order_index is still null then. Without ids the row's position serves as its
      // index.
      order_index = order_index.is_valid() ? order_index + nb::str("-") + text : text;
    }
  } else {
    order_index = common::py::cached_module("builtins").attr("range")(nb::len(work));
  }
  work.attr("__setitem__")("order_index", order_index);
  // Rows in the form the data-issues step reads: the order index also stands under
  // `order_violation_id`.
  work.attr("__setitem__")("order_violation_id", work["order_index"]);
  // The lesser column comes first here, the reverse of this function's own parameter order.
  const Mask violations = ordering_violations(work, lt_feature, gt_feature);
  nb::list selected = common::py::new_list();
  selected.append(nb::str("order_violation_id"));
  selected.append(lt_feature);
  selected.append(gt_feature);
  selected.append(nb::str("order_index"));
  return nb::cast(FrameRowPairs(work.attr("loc")[common::py::tuple_of(mask_to_numpy(violations), selected)]));
}

// Covers the validation split only. The mask is evaluated on the validation features, and the
// result is renumbered: picking rows 1 and 3 out of four gives labels 0 and 1, so it can be paired
// by position with other filtered values.
nb::object get_protected_metric_calculation_params(const BiasPandasDataset& self, nb::handle mask) {
  nb::object values = self.protected_valid;
  if (!is_empty_text(mask)) {
    nb::object rows = query_eval(self.x_valid(), mask);
    // The mask has one entry per validation row, so its length is the size to pad to. An empty
    // protected part then yields padding instead of a length mismatch.
    values = padded_part(values, static_cast<std::int64_t>(nb::len(rows)))[rows];
  }
  return values.attr("reset_index")("drop"_a = true);
}

// Builds a new dataset from the matching rows and leaves the parts of unselected segments at their
// defaults. Predictions, distances and indices are not carried over.
nb::object bias_filter(BiasPandasDataset& self, nb::handle condition, nb::handle dataset_segment) {
  BiasParts parts;
  nb::object* features[] = {&parts.base.x_train, &parts.base.x_valid, &parts.base.x_test};
  nb::object* targets[] = {&parts.base.y_train, &parts.base.y_valid, &parts.base.y_test};
  nb::object* protected_values[] = {&parts.protected_train, &parts.protected_valid, &parts.protected_test};
  const DatasetSegment chosen = segment_of(dataset_segment);
  for (int i = 0; i < 3; ++i) {
    const SplitFields& split = kSplits[i];
    if (chosen == DatasetSegment::ALL || chosen == split.segment) {
      // The condition runs once per split on the joined frame, and its rows then select features,
      // target and protected values alike, so the three keep equal lengths as make_bias demands.
      nb::object rows = condition_rows(self, (self.*split.joined)(), condition, true);
      *features[i] = (self.*split.features)()[rows];
      *targets[i] = part_rows((self.*split.target)(), rows);
      *protected_values[i] = part_rows(self.*split.protected_values, rows);
    }
  }
  nb::dict col = common::py::new_dict();
  col["features_col"] = common::py::as_list(self.feature_names);
  col["cat_col"] = common::py::as_list(self.categorical_features);
  col["cont_col"] = common::py::as_list(self.continuous_features);
  parts.col = col;
  parts.base.date_features = common::py::as_list(names_at(self, self.date_indices));
  parts.base.id_features = common::py::as_list(names_at(self, self.id_indices));
  // The parent's history is handed on, and make_bias appends the filtered dataset's entry under
  // the name built below: name `loans` with condition `age > 30` gives `loans|age > 30`.
  parts.history = self.history;
  parts.base.name = common::py::to_str(self.name) + nb::str("|") + common::py::to_str(condition);
  parts.protected_name = self.protected_name;
  parts.base.target_name = self.target_name;
  parts.base.target_categorical = self.target_categorical;
  // Marks the result as derived, which limits its checksums to the feature parts.
  parts.is_algorithmic = true;
  return new_bias_pandas_dataset(parts);
}

// A condition is evaluated on the predictions frame itself, so it can use only columns found
// there. The cache is also told whether the frame was left unfiltered and how many rows the
// validation split (index 1) has. The returned cache replaces the one held.
void bias_cache_predictions(BiasPandasDataset& self, nb::handle predictions, nb::handle prediction_name,
                            nb::handle condition) {
  nb::object rows = nb::borrow(predictions);
  if (!is_empty_text(condition)) rows = predictions[query_eval(predictions, condition)];
  self.prediction_cache =
      keep_predictions(self.prediction_cache, nb::type<BiasPandasPredictionCache>(), rows, self.target_name,
                       self.protected_name, prediction_name, is_empty_text(condition), self.split_rows(1),
                       self.eval_cache[segment_object(DatasetSegment::VALIDATION)]);
}

}  // namespace pellar::core::datasets::py
