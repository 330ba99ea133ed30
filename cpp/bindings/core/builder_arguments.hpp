#pragma once

#include <tuple>
#include <utility>

#include "bindings/nb_common.hpp"

namespace pellar::bindings::builder_arguments {

// The one table of the pandas and Spark dataset builders' keyword arguments: each entry is
// a run of arguments that several class operations share, in the order they take them, and
// `operation` makes a class operation from a function and its entries.

/// An argument that may be None and defaults to it.
inline nb::arg_v none(const char* name) { return nb::arg(name).none() = nb::none(); }

/// How the date columns are read: convert_date_cols=False, datetime_format="".
inline auto date_conversion() { return std::make_tuple("convert_date_cols"_a = false, "datetime_format"_a = ""); }

/// The feature kinds a factory locates in the frames, the prediction under `prediction`.
inline auto feature_kinds(const char* prediction = "prediction_feature") {
  return std::make_tuple(none("target_feature"), none(prediction), none("cat_features"), none("cont_features"),
                         none("id_features"), none("date_features"));
}

/// The three frames a split factory takes (each may be None).
inline auto split_frames() { return std::make_tuple(none("training"), none("validation"), none("testing")); }

/// A split factory's arguments after the frames: the feature kinds, the date conversion and
/// the dataset's name.
inline auto split_factory(const char* prediction = "prediction_feature") {
  return std::tuple_cat(feature_kinds(prediction), date_conversion(), std::make_tuple(none("dataset_name")));
}

/// A one-frame factory's arguments after the frame and its splits.
inline auto frame_factory(const char* prediction = "prediction_feature") {
  return std::tuple_cat(feature_kinds(prediction), std::make_tuple(none("dataset_name")), date_conversion(),
                        std::make_tuple("random_seed"_a.none() = 2));
}

/// The label, prediction and feature kinds an entry point names.
inline auto columns() { return std::make_tuple(none("label"), none("prediction"), none("cat_col"), none("cont_col")); }

/// The identifier and date columns an entry point names.
inline auto id_and_date_columns() { return std::make_tuple(none("id_col"), none("date_col")); }

/// The splits an entry point cuts one frame into.
inline nb::arg_v entry_splits() { return "train_valid_test_splits"_a = nb::make_tuple(0.8, 0.2, 0.0); }

/// The arguments every entry point ends with: the dataset's name and whether its creation
/// is registered.
inline auto naming() { return std::make_tuple(none("name"), "register_creation"_a = true); }

/// The plain kinds' `dataset(features, target, ...)`.
inline auto simple_dataset_arguments() {
  return std::tuple_cat(std::make_tuple("cls"_a, "features"_a, none("target")), columns(), id_and_date_columns(),
                        std::make_tuple(entry_splits(), "random_seed"_a.none() = 2), date_conversion(), naming());
}

/// The training, validation and testing features of a `datasets` entry point, each followed
/// by its target.
inline auto features_and_targets() {
  return std::make_tuple(none("training_features"), none("training_target"), none("validation_features"),
                         none("validation_target"), none("testing_features"), none("testing_target"));
}

/// The training, validation and testing features of a `datasets` entry point without targets.
inline auto split_features() {
  return std::make_tuple(none("training_features"), none("validation_features"), none("testing_features"));
}

/// The plain kinds' `datasets(training_features, training_target, ...)`.
inline auto simple_datasets_arguments() {
  return std::tuple_cat(std::make_tuple("cls"_a), features_and_targets(), columns(), id_and_date_columns(),
                        date_conversion(), naming());
}

/// The bias kinds' `dataset(...)` after the features (and, for pandas, the target).
inline auto bias_dataset_tail() {
  return std::tuple_cat(columns(), std::make_tuple(entry_splits()), id_and_date_columns(),
                        std::make_tuple(none("bias_params")), date_conversion(),
                        std::make_tuple("remove_protected_from_features"_a = true, "random_seed"_a.none() = 2),
                        naming());
}

/// The bias kinds' `datasets(...)` after the split features.
inline auto bias_datasets_tail() {
  return std::tuple_cat(columns(), std::make_tuple(none("bias_params"), "remove_protected_from_features"_a = true),
                        id_and_date_columns(), date_conversion(), naming());
}

using H = nb::handle;

/// The feature kinds and the name a factory was given, into either backend's options.
template <class Options>
void set_feature_kinds(Options& options, H target, H prediction, H cat, H cont, H id, H date, H name) {
  options.target_feature = nb::borrow(target);
  options.prediction_feature = nb::borrow(prediction);
  options.cat_features = nb::borrow(cat);
  options.cont_features = nb::borrow(cont);
  options.id_features = nb::borrow(id);
  options.date_features = nb::borrow(date);
  options.dataset_name = nb::borrow(name);
}

namespace detail {
template <class T>
auto as_tuple(T&& value) {
  if constexpr (requires { std::tuple_size<std::decay_t<T>>::value; }) {
    return std::forward<T>(value);
  } else {
    return std::make_tuple(std::forward<T>(value));
  }
}
}  // namespace detail

/// A class operation named `name` of `function`, with the given arguments, runs of
/// arguments (tuples) and docstring, in order.
template <class F, class... Parts>
nb::object operation(F&& function, const char* name, Parts&&... parts) {
  return std::apply(
      [&](auto&&... extras) { return nb::cpp_function(std::forward<F>(function), nb::name(name), extras...); },
      std::tuple_cat(detail::as_tuple(std::forward<Parts>(parts))...));
}

}  // namespace pellar::bindings::builder_arguments
