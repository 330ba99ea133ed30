/*
 * Creates the pair of Python modules for one backend's dataset builders and binds the attributes
 * and chainable methods that the builder classes share. `builder_modules` supplies the modules
 * that builder classes can be declared in, so it has to run before them. `bind_builder_kinds` then
 * adds the common setters and fields to a class, and `bind_bias_params` adds a class method to a
 * builder that has a bound parent class. The two binding templates reach a builder through its
 * member names, so a builder without one of those members fails to compile where the template is
 * used.
 */
#pragma once

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/dataset_entry_points.hpp"

namespace pellar::bindings {

/// The two modules of a backend's builders, `builders.simple_dataset_builder` (with the
/// builders' `DatasetError`, named `error_name` and registered for `error_kind`) and
/// `builders.bias_dataset_builder`, below `datasets`.
struct BuilderModules {
  // Also the scope in which the error class is created; `bias` does not get it from
  // `builder_modules`.
  nb::module_ simple;
  nb::module_ bias;
};

inline BuilderModules builder_modules(nb::module_& datasets, const char* simple_doc, const char* bias_doc,
                                      const char* error_name, common::ErrorKind error_kind) {
  // `builders` is the common parent, so both modules hang below `datasets.builders` and not
  // directly below `datasets`.
  nb::module_ builders = def_submodule(datasets, "builders");
  BuilderModules modules{def_submodule(builders, "simple_dataset_builder"),
                         def_submodule(builders, "bias_dataset_builder")};
  modules.simple.attr("__doc__") = simple_doc;
  modules.bias.attr("__doc__") = bias_doc;
  // Deriving from `Exception` lets Python callers catch it with a plain `except Exception`.
  nb::object dataset_error =
      new_exception(modules.simple, error_name, "Base class for dataset errors", PyExc_Exception);
  // The registration needs the finished class object, so it follows `new_exception`. A backend
  // passes its own `error_kind` along with its own `error_name`, which ties that kind to this
  // class.
  common::py::register_python_error_type(error_kind, dataset_error);
  return modules;
}

/// What every dataset builder binds alike: the frames and names it holds, the split
/// proportions, the four kind setters and the fields behind them (real lists, changed in place).
template <class Builder>
void bind_builder_kinds(nb::class_<Builder>& cls) {
  using core::datasets::py::add_features;
  using core::datasets::py::FeatureKind;
  using core::datasets::py::set_field;
  using core::datasets::py::set_kind_flag;
  // Accepts None but sets no default: `add_name(None)` is a valid call, while `add_name()` is
  // refused for a missing argument.
  const auto value = [](const char* name) { return nb::arg(name).none(); };
  // The member pointer in the template argument selects the field a setter writes, so one
  // `set_field` serves all the plain fields. The two target setters share `target_categorical` and
  // differ only in their flag, `true` for categorical and `false` for continuous.
  cls.def("add_name", &set_field<Builder, &Builder::name>, value("dataset_name"), "Set the name; returns the builder.")
      .def("add_target_name", &set_field<Builder, &Builder::target_name>, value("target_name"),
           "Set the target name; returns the builder.")
      .def("add_prediction_name", &set_field<Builder, &Builder::prediction_name>, value("prediction_name"),
           "Set the prediction name; returns the builder.")
      .def("add_feature_names", &set_field<Builder, &Builder::feature_names>, value("feature_names"),
           "Set the feature names; returns the builder.")
      .def("add_feature_training_data", &set_field<Builder, &Builder::training_data>, value("training_data"),
           "Set the feature training data; returns the builder.")
      .def("add_feature_validation_data", &set_field<Builder, &Builder::validation_data>, value("validation_data"),
           "Set the feature validation data; returns the builder.")
      .def("add_feature_test_data", &set_field<Builder, &Builder::test_data>, value("test_data"),
           "Set the feature test data; returns the builder.")
      .def("add_feature_data", &set_field<Builder, &Builder::feature_data>, value("feature_data"),
           "Set the feature data; returns the builder.")
      .def("set_categorical_target", &set_kind_flag<Builder, &Builder::target_categorical, true>,
           "Set categorical target; returns the builder.")
      .def("set_continuous_target", &set_kind_flag<Builder, &Builder::target_categorical, false>,
           "Set continuous target; returns the builder.");
  // Python reads and assigns these members directly, under the same names as in C++, without
  // passing through the `add_` methods above.
  cls.def_rw("feature_data", &Builder::feature_data)
      .def_rw("name", &Builder::name)
      .def_rw("training_data", &Builder::training_data)
      .def_rw("validation_data", &Builder::validation_data)
      .def_rw("test_data", &Builder::test_data)
      .def_rw("target_name", &Builder::target_name)
      .def_rw("prediction_name", &Builder::prediction_name)
      .def_rw("target_categorical", &Builder::target_categorical);
  // The default proportions here are 0.6, 0.2 and 0.2, unlike the 0.8, 0.2 and 0.0 that
  // `entry_splits` gives the entry points. A seed of None is allowed and reaches `set_splits` as
  // None, whereas leaving the seed out passes 2.
  cls.def(
         "add_train_test_valid_splits",
         [](nb::handle self, nb::handle splits, nb::handle seed) {
           // `self` arrives as a plain handle so that the same Python object can be returned for
           // chaining; the cast only borrows the C++ builder inside it.
           nb::cast<Builder&>(self).set_splits(splits, seed);
           return nb::borrow(self);
         },
         "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), "random_seed"_a.none() = 2)
      .def("add_continuous_features", &add_features<FeatureKind::kContinuous, Builder>, "continuous_features"_a,
           "Set the continuous features; returns the builder.")
      .def("add_categorical_features", &add_features<FeatureKind::kCategorical, Builder>, "categorical_features"_a,
           "Set the categorical features; returns the builder.")
      .def("add_id_features", &add_features<FeatureKind::kId, Builder>, "id_features"_a,
           "Set the id features; returns the builder.")
      .def("add_date_features", &add_features<FeatureKind::kDate, Builder>, "date_features"_a,
           "Set the date features; returns the builder.");
  // Assigning `splits` or `random_seed` here replaces the member alone and does not run
  // `set_splits`; likewise, assigning a feature list does not run `add_features`.
  cls.def_rw("feature_names", &Builder::feature_names)
      .def_rw("categorical_features", &Builder::categorical_features)
      .def_rw("continuous_features", &Builder::continuous_features)
      .def_rw("date_features", &Builder::date_features)
      .def_rw("id_features", &Builder::id_features)
      .def_rw("splits", &Builder::splits)
      .def_rw("random_seed", &Builder::random_seed);
}

/// `bias_params(...)`, the class method of both bias builders that gathers the protected
/// attribute's parameters.
template <class Builder, class Parent>
void bind_bias_params(nb::class_<Builder, Parent>& cls) {
  // Unlike `value` in `bind_builder_kinds`, this also makes None the default, so `bias_params()`
  // without arguments is a valid call.
  const auto none = [](const char* name) { return nb::arg(name).none() = nb::none(); };
  // The Python names are matched to the lambda's parameters by position, so the two lists must
  // keep the same order. With `bias_params(protected="age")`, "age" arrives as `protected_value`
  // and the other five values arrive as None. The C++ names differ in places because a word such
  // as `protected` is reserved in C++. The first handle is the class itself, which the lambda
  // ignores.
  core::datasets::py::add_configured_class_method(
      cls, "bias_params",
      nb::cpp_function(
          [](nb::handle, nb::handle params, nb::handle protected_value, nb::handle privileged, nb::handle unprivileged,
             nb::handle positive, nb::handle negative) {
            return core::datasets::py::bias_params(params, protected_value, privileged, unprivileged, positive,
                                                   negative);
          },
          nb::name("bias_params"), "cls"_a, none("bias_params"), none("protected"), none("privileged"),
          none("unprivileged"), none("positive_outcome_label"), none("negative_outcome_label")),
      false);
}

}  // namespace pellar::bindings
