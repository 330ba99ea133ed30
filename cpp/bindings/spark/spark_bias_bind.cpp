/*
 * Gives Python a Spark dataset with a protected column and the cache that holds its validation
 * rows with predictions. `bind_spark_bias` creates the submodule, then binds the cache class and
 * the dataset class into it. The dataset's methods forward to native functions, and the cache it
 * keeps is reached through `get_predictions_cache`. Both classes are also registered under keys of
 * the core dataset code, and a memo of filtered cache rows is held under a key of its own.
 */
#include "bindings/core/domain_datasets_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "spark/datasets/py/bias_spark_dataset.hpp"

namespace pellar::bindings::spark_bias_bind {

using namespace spark::datasets::py;
using core::datasets::DatasetSegment;

namespace {

// Both classes report this public path although they are created in a submodule of the extension.
// Pickle looks a class up by it, so that public module has to export both names.
constexpr const char* kBias = "pellar_navlet.spark.datasets.bias_spark_dataset";

// `set_cache` takes the rows and the three labels together, and the underscore fields are
// read-only, so Python cannot replace the rows alone and leave labels that belong to older ones.
void bind_bias_cache(nb::module_& module) {
  using C = const BiasSparkPredictionCache&;
  nb::class_<BiasSparkPredictionCache> cls(
      module, "BiasSparkPredictionCache", nb::type_slots(common::py::gc_slots<BiasSparkPredictionCache>),
      "The cached validation rows with predictions, grouped by a protected column.");
  // Shared by the four getters so that they can be called alike, but only `get_data` uses it. The
  // label getters ignore it: `get_target("age > 30")` and `get_target()` give the same label.
  const auto condition = "condition"_a = "";
  cls.def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), "df"_a, "target_label"_a.none(),
          "protected_label"_a.none(), "predicted_label"_a.none())
      .def("get_data", &BiasSparkPredictionCache::get_data, condition)
      .def(
          "get_target", [](C c, nb::handle) { return c.target_label; }, condition)
      .def(
          "get_protected", [](C c, nb::handle) { return c.protected_label; }, condition)
      .def(
          "get_predicted", [](C c, nb::handle) { return c.predicted_label; }, condition)
      .def("set_cache", &BiasSparkPredictionCache::set_cache, "df"_a, "target_label"_a.none(),
           "protected_label"_a.none(), "predicted_label"_a.none())
      .def_ro("_cache", &BiasSparkPredictionCache::cache)
      .def_ro("_target_label", &BiasSparkPredictionCache::target_label)
      .def_ro("_protected_label", &BiasSparkPredictionCache::protected_label)
      .def_ro("_predicted_label", &BiasSparkPredictionCache::predicted_label);
  set_public_module(cls, kBias);
  register_with(cls, core::datasets::py::kPredictionCacheKey);
  // Holds one memoised function under a fixed key, so its users share the same remembered rows.
  // The body ignores its third argument, `filling`; that number exists for the memo, where a
  // different value makes a different call. Rows remembered for one filling of a cache are thus
  // not mistaken for those of the next. Removing it as unused would lose that distinction.
  common::py::hold_object(kBiasRowsMemo,
                          core::datasets::py::memoised(nb::cpp_function(
                              [](nb::handle cache, nb::handle condition, std::uint64_t) {
                                return nb::cast<const BiasSparkPredictionCache&>(cache).rows_under(condition);
                              },
                              nb::name("_rows_under"), "cache"_a, "condition"_a, "filling"_a)));
}

void bind_bias_dataset(nb::module_& module) {
  using D = const BiasSparkDataset&;
  // `BaseSparkDatasetMixin` must already be bound when this runs, because nanobind cannot create a
  // class whose base it does not know. The collector slots are needed here too, since the dataset
  // holds Python objects such as its prediction cache.
  nb::class_<BiasSparkDataset, BaseSparkDatasetMixin> cls(module, "BiasSparkDataset",
                                                          nb::type_slots(common::py::gc_slots<BiasSparkDataset>),
                                                          "A Spark dataset with a protected column.");
  const auto none = nb::none();
  // The default is converted to a Python object on this line, not at the first call, so
  // `DatasetSegment` has to be registered with nanobind beforehand or the import fails.
  const auto segment = "dataset_segment"_a = DatasetSegment::ALL;
  cls.def(
         "__init__",
         [](BiasSparkDataset* self, nb::object training_data, nb::object validation_data, nb::object testing_data,
            nb::object feature_names, nb::object categorical_features, nb::object continuous_features,
            nb::object date_features, nb::object id_features, nb::object history, nb::object target_name,
            nb::object protected_name, nb::object prediction_name, nb::object name, bool target_categorical,
            bool retain_protected_feature, bool is_algorithmic) {
           // The braced list is matched by position, and nearly all its entries are `nb::object`,
           // so two swapped names would still compile and fill the wrong fields. `protected_name`
           // stands between `target_name` and `prediction_name` in the Python signature but is
           // passed separately, after the list.
           bias_spark_init(
               self,
               {training_data, validation_data, testing_data, feature_names, categorical_features, continuous_features,
                date_features, id_features, history, target_name, prediction_name, name, target_categorical, true},
               protected_name, retain_protected_feature, is_algorithmic);
         },
         "training_data"_a.none() = none, "validation_data"_a.none() = none, "testing_data"_a.none() = none,
         "feature_names"_a.none() = none, "categorical_features"_a.none() = none, "continuous_features"_a.none() = none,
         "date_features"_a.none() = none, "id_features"_a.none() = none, "history"_a.none() = none,
         "target_name"_a.none() = none, "protected_name"_a.none() = none, "prediction_name"_a.none() = none,
         "name"_a.none() = none, "target_categorical"_a = true, "retain_protected_feature"_a = false,
         "is_algorithmic"_a = false)
      .def_rw("_protected_name", &BiasSparkDataset::protected_name)
      .def_rw("_retain_protected_feature", &BiasSparkDataset::retain_protected_feature)
      .def_rw("_prediction_cache", &BiasSparkDataset::prediction_cache)
      .def_prop_ro("protected_name", [](D d) { return d.protected_name; })
      .def_prop_ro("retain_protected_feature", [](D d) { return d.retain_protected_feature; })
      .def_prop_ro("protected", [](D d) { return protected_of(d, DatasetSegment::ALL); })
      .def_prop_ro("protected_training", [](D d) { return protected_of(d, DatasetSegment::TRAINING); })
      .def_prop_ro("protected_validation", [](D d) { return protected_of(d, DatasetSegment::VALIDATION); })
      .def_prop_ro("protected_testing", [](D d) { return protected_of(d, DatasetSegment::TESTING); })
      .def("get_restricted_features", &bias_restricted_features)
      .def("get_metric_calculation_params", &bias_metric_calculation_params, "condition"_a.none() = "")
      .def(
          "get_protected_metric_calculation_params", [](D d, nb::handle) { return d.protected_name; },
          "condition"_a.none() = "")
      .def("_protected_segment_data", &bias_segment_data, "name"_a, segment, "mask"_a = "")
      .def("compare_feature", &bias_compare_feature, "other_dataset"_a, "afeature"_a)
      .def("filter", &bias_filter, "condition"_a.none(), segment)
      .def("cache_predictions", &bias_cache_predictions, "predictions"_a, "prediction_name"_a.none(),
           "condition"_a.none() = "")
      .def("get_predictions_cache", [](D d) { return d.prediction_cache; });
  // The mixin's `get_segment_data` is a memo over its class attribute, not a native method,
  // so the protected form takes its place by assignment.
  cls.attr("get_segment_data") = cls.attr("_protected_segment_data");
  set_public_module(cls, kBias);
  register_with(cls, core::datasets::py::kBiasDatasetKey);
}

}  // namespace

// The submodule's name matches the last part of `kBias`, which keeps the extension's path and the
// public path parallel; rename them together.
void bind_spark_bias(nb::module_& datasets) {
  nb::module_ bias = def_submodule(datasets, "bias_spark_dataset");
  bias.attr("__doc__") = "The Spark dataset with a protected column and its prediction cache.";
  bind_bias_cache(bias);
  bind_bias_dataset(bias);
}

}  // namespace pellar::bindings::spark_bias_bind
