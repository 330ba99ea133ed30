#include "bindings/core/builder_kinds_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/dataset_entry_points.hpp"
#include "core/pipelines/py/instance_gc.hpp"
#include "spark/datasets/py/spark_dataset_builders.hpp"

namespace pellar::bindings {

using namespace spark::datasets::py;
using core::datasets::py::add_configured_class_method;

namespace {

constexpr const char* kSimple = "pellar_navlet.spark.datasets.builders.simple_dataset_builder";
constexpr const char* kBias = "pellar_navlet.spark.datasets.builders.bias_dataset_builder";

using H = nb::handle;
using Simple = SimpleSparkDatasetBuilder;
using Bias = BiasSparkDatasetBuilder;

SparkFactoryOptions options(H splits, H target, H prediction, H cat, H cont, H id, H date, H name, bool convert,
                            H format, H seed) {
  SparkFactoryOptions o;
  o.splits = nb::borrow(splits);
  o.target_feature = nb::borrow(target);
  o.prediction_feature = nb::borrow(prediction);
  o.cat_features = nb::borrow(cat);
  o.cont_features = nb::borrow(cont);
  o.id_features = nb::borrow(id);
  o.date_features = nb::borrow(date);
  o.dataset_name = nb::borrow(name);
  o.convert_date_cols = convert;
  o.datetime_format = nb::borrow(format);
  o.random_seed = nb::borrow(seed);
  return o;
}

nb::object default_splits() { return nb::make_tuple(0.6, 0.2, 0.2); }

void bind_state(nb::class_<Simple>& cls) {
  cls.def("__init__", &core::datasets::py::construct_then_reset<Simple>)
      .def("reset",
           [](H self) {
             nb::cast<Simple&>(self).reset();
             return nb::borrow(self);
           })
      .def("build", &build_simple_spark);
  bind_builder_kinds(cls);
}

void bind_simple_class_operations(nb::class_<Simple>& cls) {
  const auto none = [](const char* name) { return nb::arg(name).none() = nb::none(); };
  cls.def_static("convert_date_columns", &convert_date_columns, "df"_a, none("date_features"),
                 "convert_date_cols"_a = false, "datetime_format"_a = "");
  common::py::def_class_operation(
      cls, "from_spark_dataframe",
      nb::cpp_function(
          [](H cls, H df, H splits, H target, H prediction, H cat, H cont, H id, H date, H name, bool convert, H format,
             H seed) {
            return spark_builder_from_dataframe(
                cls, df, options(splits, target, prediction, cat, cont, id, date, name, convert, format, seed));
          },
          nb::name("from_spark_dataframe"), "cls"_a, "spark_df"_a, "splits"_a = default_splits(),
          none("target_feature"), none("prediction_feature"), none("cat_features"), none("cont_features"),
          none("id_features"), none("date_features"), none("dataset_name"), "convert_date_cols"_a = false,
          "datetime_format"_a = "", "random_seed"_a.none() = 2));
  common::py::def_class_operation(
      cls, "from_split_spark_dataframes",
      nb::cpp_function(
          [](H cls, H training, H validation, H testing, H target, H prediction, H cat, H cont, H id, H date,
             bool convert, H format, H name) {
            return spark_builder_from_split_dataframes(
                cls, training, validation, testing,
                options(nb::tuple(), target, prediction, cat, cont, id, date, name, convert, format, nb::none()));
          },
          nb::name("from_split_spark_dataframes"), "cls"_a, none("training"), none("validation"), none("testing"),
          none("target_feature"), none("prediction_feature"), none("cat_features"), none("cont_features"),
          none("id_features"), none("date_features"), "convert_date_cols"_a = false, "datetime_format"_a = "",
          none("dataset_name")));
  add_configured_class_method(
      cls, "dataset",
      nb::cpp_function(
          [](H, H features, H target, H label, H prediction, H cat, H cont, H id, H date, H splits, H seed,
             bool convert, H format, H name, bool register_creation) {
            return simple_spark_dataset(
                features, target, options(splits, label, prediction, cat, cont, id, date, name, convert, format, seed),
                register_creation);
          },
          nb::name("dataset"), "cls"_a, "features"_a, none("target"), none("label"), none("prediction"),
          none("cat_col"), none("cont_col"), none("id_col"), none("date_col"),
          "train_valid_test_splits"_a = nb::make_tuple(0.8, 0.2, 0.0), "random_seed"_a.none() = 2,
          "convert_date_cols"_a = false, "datetime_format"_a = "", none("name"), "register_creation"_a = true),
      false);
  add_configured_class_method(
      cls, "datasets",
      nb::cpp_function(
          [](H, H training, H training_target, H validation, H validation_target, H testing, H testing_target, H label,
             H prediction, H cat, H cont, H id, H date, bool convert, H format, H name, bool register_creation) {
            return simple_spark_datasets(
                training, training_target, validation, validation_target, testing, testing_target,
                options(nb::tuple(), label, prediction, cat, cont, id, date, name, convert, format, nb::none()),
                register_creation);
          },
          nb::name("datasets"), "cls"_a, none("training_features"), none("training_target"),
          none("validation_features"), none("validation_target"), none("testing_features"), none("testing_target"),
          none("label"), none("prediction"), none("cat_col"), none("cont_col"), none("id_col"), none("date_col"),
          "convert_date_cols"_a = false, "datetime_format"_a = "", none("name"), "register_creation"_a = true),
      false);
}

void bind_bias(nb::module_& module) {
  const auto none = [](const char* name) { return nb::arg(name).none() = nb::none(); };
  nb::class_<Bias, Simple> cls(module, "BiasSparkDatasetBuilder",
                               nb::type_slots(core::pipelines::py::dict_and_native_gc_slots<Bias>),
                               "A builder for the BiasSparkDataset class");
  cls.def("__init__", &core::datasets::py::construct_then_reset<Bias>)
      .def("reset",
           [](H self) {
             nb::cast<Bias&>(self).reset();
             return nb::borrow(self);
           })
      .def("build", &build_bias_spark)
      .def(
          "add_protected_name",
          [](H self, H name) {
            nb::cast<Bias&>(self).protected_name = nb::borrow(name);
            return nb::borrow(self);
          },
          "protected_name"_a.none())
      .def(
          "set_retain_protected_feature",
          [](H self, bool retain) {
            nb::cast<Bias&>(self).retain_protected_feature = retain;
            return nb::borrow(self);
          },
          "retain_protected_feature"_a)
      .def_rw("protected_name", &Bias::protected_name)
      .def_rw("retain_protected_feature", &Bias::retain_protected_feature);
  set_public_module(cls, kBias);
  common::py::def_class_operation(
      cls, "from_spark_dataframe",
      nb::cpp_function(
          [](H cls, H df, H splits, H target, H predicted, H cat, H cont, H id, H date, H name, bool convert, H format,
             H seed, H protected_feature, bool retain) {
            return bias_spark_builder_from_dataframe(
                cls, df, options(splits, target, predicted, cat, cont, id, date, name, convert, format, seed),
                protected_feature, retain);
          },
          nb::name("from_spark_dataframe"), "cls"_a, "spark_df"_a, "splits"_a = default_splits(),
          none("target_feature"), none("predicted_feature"), none("cat_features"), none("cont_features"),
          none("id_features"), none("date_features"), none("dataset_name"), "convert_date_cols"_a = false,
          "datetime_format"_a = "", "random_seed"_a.none() = 2, none("protected_feature"),
          "retain_protected_feature"_a = false));
  common::py::def_class_operation(
      cls, "from_split_spark_dataframes",
      nb::cpp_function(
          [](H cls, H training, H validation, H testing, H target, H predicted, H cat, H cont, H id, H date,
             bool convert, H format, H name, H protected_feature, bool retain) {
            return bias_spark_builder_from_split_dataframes(
                cls, training, validation, testing,
                options(nb::tuple(), target, predicted, cat, cont, id, date, name, convert, format, nb::none()),
                protected_feature, retain);
          },
          nb::name("from_split_spark_dataframes"), "cls"_a, none("training"), none("validation"), none("testing"),
          none("target_feature"), none("predicted_feature"), none("cat_features"), none("cont_features"),
          none("id_features"), none("date_features"), "convert_date_cols"_a = false, "datetime_format"_a = "",
          none("dataset_name"), none("protected_feature"), "retain_protected_feature"_a = false));
  add_configured_class_method(
      cls, "dataset",
      nb::cpp_function(
          [](H, H features, H label, H prediction, H cat, H cont, H splits, H id, H date, H bias_params, bool convert,
             H format, bool remove, H seed, H name, bool register_creation) {
            return bias_spark_dataset(
                features, options(splits, label, prediction, cat, cont, id, date, name, convert, format, seed),
                bias_params, remove, register_creation);
          },
          nb::name("dataset"), "cls"_a, "features"_a, none("label"), none("prediction"), none("cat_col"),
          none("cont_col"), "train_valid_test_splits"_a = nb::make_tuple(0.8, 0.2, 0.0), none("id_col"),
          none("date_col"), none("bias_params"), "convert_date_cols"_a = false, "datetime_format"_a = "",
          "remove_protected_from_features"_a = true, "random_seed"_a.none() = 2, none("name"),
          "register_creation"_a = true),
      false);
  add_configured_class_method(
      cls, "datasets",
      nb::cpp_function(
          [](H, H training, H validation, H testing, H label, H prediction, H cat, H cont, H bias_params, bool remove,
             H id, H date, bool convert, H format, H name, bool register_creation) {
            return bias_spark_datasets(
                training, validation, testing,
                options(nb::tuple(), label, prediction, cat, cont, id, date, name, convert, format, nb::none()),
                bias_params, remove, register_creation);
          },
          nb::name("datasets"), "cls"_a, none("training_features"), none("validation_features"),
          none("testing_features"), none("label"), none("prediction"), none("cat_col"), none("cont_col"),
          none("bias_params"), "remove_protected_from_features"_a = true, none("id_col"), none("date_col"),
          "convert_date_cols"_a = false, "datetime_format"_a = "", none("name"), "register_creation"_a = true),
      false);
  bind_bias_params(cls);
}

}  // namespace

void bind_spark_builders(nb::module_& datasets) {
  nb::module_ builders = def_submodule(datasets, "builders");
  nb::module_ simple = def_submodule(builders, "simple_dataset_builder");
  simple.attr("__doc__") = "The builder of plain Spark datasets and the Spark builders' error.";
  nb::object dataset_error =
      new_exception(simple, "pellar_navlet.spark.datasets.builders.simple_dataset_builder.DatasetError",
                    "Base class for dataset errors", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kSparkDatasetError, dataset_error);
  // A builder takes attributes of its user's own beside its typed state; the collector sees both.
  nb::class_<Simple> cls(simple, "SimpleSparkDatasetBuilder", nb::dynamic_attr(),
                         nb::type_slots(core::pipelines::py::dict_and_native_gc_slots<Simple>),
                         "A builder for the SimpleSparkDataset class");
  set_public_module(cls, kSimple);
  bind_state(cls);
  bind_simple_class_operations(cls);
  nb::module_ bias = def_submodule(builders, "bias_dataset_builder");
  bias.attr("__doc__") = "The builder of Spark datasets with a protected column.";
  bind_bias(bias);
}

}  // namespace pellar::bindings
