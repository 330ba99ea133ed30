#pragma once

#include "bindings/nb_common.hpp"
#include "core/datasets/py/dataset_builders.hpp"

namespace pellar::bindings {

/// What every dataset builder binds alike: the split proportions, the four kind setters and
/// the fields behind them (real lists, changed in place).
template <class Builder>
void bind_builder_kinds(nb::class_<Builder>& cls) {
  using core::datasets::py::add_features;
  using core::datasets::py::FeatureKind;
  cls.def(
         "add_train_test_valid_splits",
         [](nb::handle self, nb::handle splits, nb::handle seed) {
           nb::cast<Builder&>(self).set_splits(splits, seed);
           return nb::borrow(self);
         },
         "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), "random_seed"_a.none() = 2)
      .def("add_continuous_features", &add_features<FeatureKind::kContinuous, Builder>, "continuous_features"_a)
      .def("add_categorical_features", &add_features<FeatureKind::kCategorical, Builder>, "categorical_features"_a)
      .def("add_id_features", &add_features<FeatureKind::kId, Builder>, "id_features"_a)
      .def("add_date_features", &add_features<FeatureKind::kDate, Builder>, "date_features"_a);
  cls.def_rw("feature_names", &Builder::feature_names)
      .def_rw("categorical_features", &Builder::categorical_features)
      .def_rw("continuous_features", &Builder::continuous_features)
      .def_rw("date_features", &Builder::date_features)
      .def_rw("id_features", &Builder::id_features)
      .def_rw("splits", &Builder::splits)
      .def_rw("random_seed", &Builder::random_seed);
}

}  // namespace pellar::bindings
