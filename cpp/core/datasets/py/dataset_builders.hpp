#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/builder_kinds.hpp"

namespace pellar::core::datasets::py {

// The fluent dataset builders. `SimpleDatasetBuilder` collects the user's frames (whole, to be
// cut by the split proportions, or per split), the feature names by kind and the target and
// prediction names, then builds a `SimplePandasDataset`; `BiasDatasetBuilder` adds a protected
// attribute and builds a `BiasPandasDataset`. Factories make a filled builder from frames or
// arrays; refusals of inconsistent input raise `DatasetError`.

class SimpleDatasetBuilder : public BuilderKinds {
 public:
  SimpleDatasetBuilder();
  SimpleDatasetBuilder(SimpleDatasetBuilder&&) = default;
  SimpleDatasetBuilder& operator=(SimpleDatasetBuilder&&) = default;
  ~SimpleDatasetBuilder() override = default;

  /// New empty parts, lists and names; the random seed is kept.
  virtual void reset();

  /// The positions of the training, validation and testing rows of the whole data, when there
  /// are split proportions and whole data; refuses a builder without any data.
  std::optional<std::array<nb::object, 3>> cut() const;

  /// The dataset parts, names and kinds (the per-split parts when `rows` is empty).
  DatasetParts parts(const std::optional<std::array<nb::object, 3>>& rows) const;

  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();

  nb::object target_data, prediction_data;
  nb::object training_target, validation_target, test_target;
  nb::object training_prediction, validation_prediction, test_prediction;
  bool prediction_categorical = true;
};

class BiasDatasetBuilder : public SimpleDatasetBuilder {
 public:
  BiasDatasetBuilder();
  void reset() override;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;

  nb::object protected_data, protected_name;
  bool retain_protected_feature = false;
  nb::object protected_training_data, protected_validation_data, protected_testing_data;
};

/// A new empty frame, and a new empty series of 64-bit integers: a builder's parts before
/// any is given.
nb::object empty_frame();
nb::object empty_series();

/// `build()` of each builder.
nb::object build_simple(const SimpleDatasetBuilder& builder);
nb::object build_bias(const BiasDatasetBuilder& builder);

/// The options the frame factories share, by name.
struct FactoryOptions {
  nb::object train_valid_test_splits = nb::none(), target_feature = nb::none(), prediction_feature = nb::none();
  nb::object cat_features = nb::none(), cont_features = nb::none(), id_features = nb::none();
  nb::object date_features = nb::none(), dataset_name = nb::none(), datetime_format = nb::none();
  nb::object random_seed = nb::none(), convert_date_cols = nb::none();
  /// A column that stays what it is whatever its values (the bias builders' protected attribute).
  nb::object kept_feature = nb::none();
};

/// `smart_convert_dataframe(df, date_features, convert_date_cols, datetime_format)`: numbers in
/// text become numbers and, when asked, the date features dates, in place.
void smart_convert_dataframe(nb::handle df, nb::handle date_features, nb::handle convert_date_cols,
                             nb::handle datetime_format);

/// The simple builder's factories for a builder of class `cls` (the bias builder's reuse them).
nb::object builder_from_dataframe(nb::handle cls, nb::handle x, const FactoryOptions& options);
nb::object builder_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation, nb::handle testing,
                                         const FactoryOptions& options);

/// The whole frame of an array and its feature names ("The number of feature names does not
/// match ..." `where`), and the three split frames of three arrays.
nb::object array_frame(nb::handle array, nb::handle feature_names, const char* where);

/// The same factories of the bias builder: the protected attribute is a named column, or one
/// drawn at random (0 or 1) under a generated name.
nb::object bias_from_dataframe(nb::handle cls, nb::handle x, const FactoryOptions& options,
                               nb::handle retain_protected_feature, nb::handle protected_feature);
nb::object bias_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation, nb::handle testing,
                                      const FactoryOptions& options, nb::handle retain_protected_feature,
                                      nb::handle protected_feature);

/// Refuses `frame` with a ValueError when it holds mixed-type columns.
void refuse_mixed_types(nb::handle frame, const char* suffix);

/// Refuses (DatasetError) a frame whose columns cannot become a dataset's: none at all, or
/// tuple labels (a MultiIndex).
void refuse_unusable_columns(nb::handle frame);

// The fluent members: each changes the builder and returns it.

template <typename Builder, auto Field>
nb::object set_field(nb::handle self, nb::handle value) {
  nb::cast<Builder&>(self).*Field = nb::borrow(value);
  return nb::borrow(self);
}

/// Stores a copy of `value` (a Series), so that later changes of the caller's leave it.
template <typename Builder, nb::object Builder::* Field>
nb::object set_copy(nb::handle self, nb::handle value) {
  nb::cast<Builder&>(self).*Field = value.attr("copy")();
  return nb::borrow(self);
}

template <typename Builder, bool Builder::* Flag>
nb::object set_flag(nb::handle self, nb::handle value) {
  nb::cast<Builder&>(self).*Flag = common::py::truth(value);
  return nb::borrow(self);
}

template <typename Builder, auto Flag, bool Value>
nb::object set_kind_flag(nb::handle self) {
  nb::cast<Builder&>(self).*Flag = Value;
  return nb::borrow(self);
}

template <FeatureKind Kind, typename Builder = SimpleDatasetBuilder>
nb::object add_features(nb::handle self, nb::handle names) {
  nb::cast<Builder&>(self).set_kind(Kind, names);
  return nb::borrow(self);
}

nb::object reset_builder(nb::handle self);

/// A native operation of the builders, with its nanobind declaration, made a class method
/// whose left-out arguments come from the configuration section "dataset" (`spread_extras`:
/// its "extras" entry adds arguments).
void add_configured_class_method(nb::handle cls, const char* name, nb::object function, bool spread_extras);

}  // namespace pellar::core::datasets::py
