/*
 * Binds the two builders that collect data, target, prediction and feature kinds and turn them
 * into a pandas dataset. The from_... factories pack their Python arguments into a FactoryOptions
 * with options() and return an unbuilt builder, which can be adjusted with chained setters before
 * build(). Array factories first turn their arrays into frames and then share the frame path. The
 * dataset and datasets class methods take another way, passing data and options to an entry
 * function in one call. The bias builder derives from the simple one, so the simple class has to
 * be bound first.
 */
#include "bindings/core/builder_arguments.hpp"
#include "bindings/core/builder_kinds_binding.hpp"
#include "bindings/nb_common.hpp"
#include "bindings/typed_args.hpp"
#include "common/py/import_cache.hpp"
#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/dataset_entry_points.hpp"

namespace pellar::bindings::core_datasets_builders_bind {

// Used for from_dataframe of both builders, so the wording has to hold for each of them.
constexpr const char* kFromDataframeDoc =
    "Create a builder of this class from one frame: converts date and numeric columns, locates the target and "
    "the prediction, works out the kinds of the features not named, and keeps the split proportions and seed. "
    "The builder is returned unbuilt.";

using namespace core::datasets::py;

namespace {

using namespace builder_arguments;

constexpr const char* kSimple = "pellar_navlet.core.datasets.builders.simple_dataset_builder";
constexpr const char* kBias = "pellar_navlet.core.datasets.builders.bias_dataset_builder";

using Simple = SimpleDatasetBuilder;
using Bias = BiasDatasetBuilder;

// Packs the arguments that the factories share, and leaves the split proportions and the seed at
// their FactoryOptions defaults. All nine parameters have the type H, so the compiler cannot catch
// two that are swapped. Keep this order at every call.
FactoryOptions options(H target, H prediction, H cat, H cont, H id, H date, H convert, H format, H name) {
  FactoryOptions o;
  set_feature_kinds(o, target, prediction, cat, cont, id, date, name);
  // borrow takes a new reference, so the options keep the object alive independently of the
  // caller's handle.
  o.convert_date_cols = nb::borrow(convert);
  o.datetime_format = nb::borrow(format);
  return o;
}

// Adds the split proportions and the seed, for factories that cut one frame or that take a seed. A
// caller whose data is already divided passes None for the splits.
FactoryOptions options(H target, H prediction, H cat, H cont, H id, H date, H convert, H format, H name, H splits,
                       H seed) {
  // Nine arguments select the shorter overload, so this is not a recursion.
  FactoryOptions o = options(target, prediction, cat, cont, id, date, convert, format, name);
  o.train_valid_test_splits = nb::borrow(splits);
  o.random_seed = nb::borrow(seed);
  return o;
}

// Binds the constructor, the setters, build and the plain fields of the simple builder. Because
// the bias builder derives from this class, it inherits what is bound here.
void bind_state(nb::class_<Simple>& cls) {
  // Marks the argument as accepting None, so a setter can also put its field back to None.
  const auto value = [](const char* name) { return nb::arg(name).none(); };
  // Each setter is a template instance for one member pointer and returns the builder, which is
  // what allows calls to be chained. The argument names are part of the Python interface, since
  // callers may pass them as keywords. set_categorical_prediction and set_continuous_prediction
  // write true and false to the same field, so the later call wins.
  cls.def(nb::init<>())
      .def("reset", &reset_builder, "Set every field of the builder back to its initial value; returns the builder.")
      .def("add_target_training_data", &set_field<Simple, &Simple::training_target>, value("target_training_data"),
           "Set the target training data; returns the builder.")
      .def("add_prediction_training_data", &set_field<Simple, &Simple::training_prediction>, value("training_data"),
           "Set the prediction training data; returns the builder.")
      .def("add_target_validation_data", &set_field<Simple, &Simple::validation_target>,
           value("target_validation_data"), "Set the target validation data; returns the builder.")
      .def("add_prediction_validation_data", &set_field<Simple, &Simple::validation_prediction>,
           value("validation_data"), "Set the prediction validation data; returns the builder.")
      .def("add_target_test_data", &set_field<Simple, &Simple::test_target>, value("target_test_data"),
           "Set the target test data; returns the builder.")
      .def("add_prediction_test_data", &set_field<Simple, &Simple::test_prediction>, value("test_data"),
           "Set the prediction test data; returns the builder.")
      .def("add_target_data", &set_field<Simple, &Simple::target_data>, value("target_data"),
           "Set the target data; returns the builder.")
      .def("add_prediction_data", &set_field<Simple, &Simple::prediction_data>, value("prediction_data"),
           "Set the prediction data; returns the builder.")
      .def("set_categorical_prediction", &set_kind_flag<Simple, &Simple::prediction_categorical, true>,
           "Set categorical prediction; returns the builder.")
      .def("set_continuous_prediction", &set_kind_flag<Simple, &Simple::prediction_categorical, false>,
           "Set continuous prediction; returns the builder.")
      .def("build", &build_simple,
           "Build a SimplePandasDataset from the collected state: the whole data cut by row position into training, "
           "validation and testing by the split proportions and seed, or the splits given apart.");
  // The same fields can be read and assigned directly. Such an assignment does not pass through
  // the setter functions and does not return the builder.
  cls.def_rw("target_data", &Simple::target_data)
      .def_rw("prediction_data", &Simple::prediction_data)
      .def_rw("training_target", &Simple::training_target)
      .def_rw("validation_target", &Simple::validation_target)
      .def_rw("test_target", &Simple::test_target)
      .def_rw("training_prediction", &Simple::training_prediction)
      .def_rw("validation_prediction", &Simple::validation_prediction)
      .def_rw("test_prediction", &Simple::test_prediction)
      .def_rw("prediction_categorical", &Simple::prediction_categorical);
  bind_builder_kinds(cls);
}

// Binds the ways to make a simple builder from frames or arrays. Each factory receives the class
// it was called on and hands it to the C++ function, so a call on a subclass makes a builder of
// that subclass.
void bind_simple_factories(nb::class_<Simple>& cls) {
  // A static helper that takes no class and makes no builder. Date columns are left unparsed
  // unless convert_date_cols is set, as its default is false.
  cls.def_static("smart_convert_dataframe", &smart_convert_dataframe, "df"_a, none("date_features"),
                 "convert_date_cols"_a = false, "datetime_format"_a = "",
                 "Return a copy of the frame with numeric text columns made numeric and, when asked, the date "
                 "columns parsed with the given format.");
  // nanobind pairs the lambda's parameters with the argument annotations by position, so the two
  // orders must change together. Here the splits come right after x, while from_nparray has them
  // near the end. With the default proportions, 100 rows are divided into 60, 20 and 20.
  common::py::def_class_operation(
      cls, "from_dataframe",
      operation(
          [](H cls, H x, H splits, TextArg target, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id,
             NamesArg date, TextArg name, BoolArg convert, TextArg format, IntArg seed) {
            // The order changes on the way into options(): the name, which precedes convert in the
            // lambda, goes behind the format here, and the splits move from second place to next
            // to last.
            return builder_from_dataframe(
                cls, x, options(target, prediction, cat, cont, id, date, convert, format, name, splits, seed));
          },
          "from_dataframe", kFromDataframeDoc, "cls"_a, "x"_a,
          "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), frame_factory()));
  common::py::def_class_operation(
      cls, "from_split_dataframes",
      operation(
          [](H cls, H training, H validation, H testing, TextArg target, TextArg prediction, NamesArg cat,
             NamesArg cont, NamesArg id, NamesArg date, BoolArg convert, TextArg format, TextArg name) {
            // The nine-argument options() is enough, because the caller has already divided the
            // data and neither proportions nor a seed are taken.
            return builder_from_split_dataframes(
                cls, training, validation, testing,
                options(target, prediction, cat, cont, id, date, convert, format, name));
          },
          "from_split_dataframes",
          "Create a builder of this class from training, validation and testing frames divided by the caller, locating "
          "the target and the prediction in each and working out the kinds of the features not named. The builder is "
          "returned unbuilt.",
          "cls"_a, split_frames(), split_factory()));
  common::py::def_class_operation(
      cls, "from_nparray",
      operation(
          [](H cls, H x, NamesArg names, TextArg target, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id,
             NamesArg date, BoolArg convert, TextArg format, TextArg name, H splits, IntArg seed) {
            // array_frame joins the array with its feature names into a frame; from there on the
            // path is that of from_dataframe. Target and prediction can thus be located by column
            // name in array data too.
            return builder_from_dataframe(
                cls, array_frame(x, names, "the provided array"),
                options(target, prediction, cat, cont, id, date, convert, format, name, splits, seed));
          },
          "from_nparray",
          "Create a builder of this class from a NumPy array and its feature names, as from_dataframe does from a "
          "frame.",
          "cls"_a, "x"_a, "feature_names"_a, feature_kinds(), date_conversion(), none("dataset_name"),
          "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), "random_seed"_a.none() = 2));
  common::py::def_class_operation(
      cls, "from_split_nparrays",
      operation(
          [](H cls, H training, H validation, H testing, NamesArg names, TextArg target, TextArg prediction,
             NamesArg cat, NamesArg cont, NamesArg id, NamesArg date, BoolArg convert, TextArg format, TextArg name) {
            // One list of names labels all three arrays, so they must have the same columns in the
            // same order.
            return builder_from_split_dataframes(
                cls, array_frame(training, names, "the training array"),
                array_frame(validation, names, "the validation array"),
                array_frame(testing, names, "the testing array"),
                options(target, prediction, cat, cont, id, date, convert, format, name));
          },
          "from_split_nparrays",
          "Create a builder of this class from training, validation and testing arrays with one list of feature names, "
          "as from_split_dataframes does from frames.",
          "cls"_a, "training"_a, "validation"_a, "testing"_a, "feature_names"_a, split_factory()));
}

// Binds the two class methods that take the data and all options in one call, one for data still
// to be split and one for data already divided.
void bind_simple_entry_points(nb::class_<Simple>& cls) {
  // The class arrives as an unnamed first parameter and is not passed on, unlike in the factories.
  // A subclass that wants another result has to define its own dataset method.
  add_configured_class_method(
      cls, "dataset",
      operation(
          [](H, H features, H target, TextArg label, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id,
             NamesArg date, H splits, IntArg seed, BoolArg convert, TextArg format, TextArg name,
             BoolArg register_creation) {
            // The braced list is matched by position with the fields of the option type. The same
            // ten entries in the same order appear in all four entry points, so a new option has
            // to be added to each of them.
            return simple_dataset(features, target,
                                  {label, prediction, cat, cont, id, date, convert, format, name, register_creation},
                                  splits, seed);
          },
          "dataset", simple_dataset_arguments()),
      true);
  add_configured_class_method(
      cls, "datasets",
      operation(
          [](H, H training, H training_target, H validation, H validation_target, H testing, H testing_target,
             TextArg label, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id, NamesArg date,
             BoolArg convert, TextArg format, TextArg name, BoolArg register_creation) {
            // Data and targets travel as two groups of three, both in the order training,
            // validation, testing. The position alone ties a target to its data, so a swap in one
            // group would pair the wrong parts.
            return simple_datasets({training, validation, testing},
                                   {training_target, validation_target, testing_target},
                                   {label, prediction, cat, cont, id, date, convert, format, name, register_creation});
          },
          "datasets", simple_datasets_arguments()),
      false);
}

// Binds the bias builder on top of the simple one. It inherits the setters and adds those for the
// protected attribute, and it defines build, the four from_... factories and both entry points
// anew, since they need the protected data as well.
void bind_bias(nb::module_& module) {
  // Naming Simple as the base requires that it is already registered with nanobind. The slots are
  // made for Bias and not reused from Simple, because the protected fields hold further Python
  // references that the slots of the base do not know.
  nb::class_<Bias, Simple> cls(module, "BiasDatasetBuilder", nb::type_slots(common::py::gc_slots<Bias>));
  // Leaves the class without a docstring, as a Python class that declares none.
  cls.attr("__doc__") = nb::none();
  // This build hides the inherited one, so build() on a bias builder gives a BiasPandasDataset.
  // Mind the two setter helpers: the protected validation and testing data go through set_copy,
  // the whole and the training data through set_field. Keep that distinction when adding or moving
  // a setter.
  cls.def(nb::init<>())
      .def("build", &build_bias,
           "Build a BiasPandasDataset from the collected state, with the protected attribute of each split (a random "
           "one when none was given).")
      .def("add_protected_data", &set_field<Bias, &Bias::protected_data>, "protected_data"_a.none(),
           "Set the protected data; returns the builder.")
      .def("add_protected_training_data", &set_field<Bias, &Bias::protected_training_data>,
           "protected_training_data"_a.none(), "Set the protected training data; returns the builder.")
      .def("add_protected_validation_data", &set_copy<Bias, &Bias::protected_validation_data>,
           "protected_validation_data"_a.none(), "Set the protected validation data; returns the builder.")
      .def("add_protected_testing_data", &set_copy<Bias, &Bias::protected_testing_data>,
           "protected_testing_data"_a.none(), "Set the protected testing data; returns the builder.")
      .def("add_protected_name", &set_field<Bias, &Bias::protected_name>, "protected_name"_a.none(),
           "Set the protected name; returns the builder.")
      .def("set_retain_protected_feature", &set_flag<Bias, &Bias::retain_protected_feature>,
           "retain_protected_feature"_a.none(), "Set retain protected feature; returns the builder.")
      .def_rw("protected_data", &Bias::protected_data)
      .def_rw("protected_name", &Bias::protected_name)
      .def_rw("retain_protected_feature", &Bias::retain_protected_feature)
      .def_rw("protected_training_data", &Bias::protected_training_data)
      .def_rw("protected_validation_data", &Bias::protected_validation_data)
      .def_rw("protected_testing_data", &Bias::protected_testing_data);
  set_public_module(cls, kBias);
  // Found before the inherited from_dataframe when called on the bias builder. The two additional
  // arguments stand last, so a positional call written for the simple builder keeps its meaning.
  common::py::def_class_operation(
      cls, "from_dataframe",
      operation(
          [](H cls, H x, H splits, TextArg target, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id,
             NamesArg date, TextArg name, BoolArg convert, TextArg format, IntArg seed, BoolArg retain,
             TextArg protected_feature) {
            // The retain flag and the protected feature are passed beside the options, not inside
            // them.
            return bias_from_dataframe(
                cls, x, options(target, prediction, cat, cont, id, date, convert, format, name, splits, seed), retain,
                protected_feature);
          },
          "from_dataframe", kFromDataframeDoc, "cls"_a, "x"_a,
          "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), frame_factory(),
          "retain_protected_feature"_a = false, none("protected_feature")));
  // Takes a seed, which the simple version does not. The last two arguments also come in another
  // order than in from_dataframe: there the retain flag precedes the protected feature, here it
  // follows. Positional callers depend on both orders.
  common::py::def_class_operation(
      cls, "from_split_dataframes",
      operation(
          [](H cls, H training, H validation, H testing, TextArg target, TextArg prediction, NamesArg cat,
             NamesArg cont, NamesArg id, NamesArg date, BoolArg convert, TextArg format, TextArg name, IntArg seed,
             TextArg protected_feature, BoolArg retain) {
            // The seed can be passed only through the eleven-argument options(), so the splits
            // need a value too. None is given, since the frames arrive already divided.
            return bias_from_split_dataframes(
                cls, training, validation, testing,
                options(target, prediction, cat, cont, id, date, convert, format, name, nb::none(), seed), retain,
                protected_feature);
          },
          "from_split_dataframes",
          "Create a builder of this class from training, validation and testing frames divided by the caller, "
          "locating the target and the prediction in each and working out the kinds of the features not "
          "named. The builder is returned unbuilt.",
          "cls"_a, split_frames(), split_factory(), "random_seed"_a.none() = 2, none("protected_feature"),
          "retain_protected_feature"_a = false));
  common::py::def_class_operation(
      cls, "from_nparray",
      operation(
          [](H cls, H x, NamesArg names, TextArg target, TextArg prediction, NamesArg cat, NamesArg cont, NamesArg id,
             NamesArg date, BoolArg convert, TextArg format, TextArg name, H splits, IntArg seed,
             TextArg protected_feature, BoolArg retain) {
            // The same conversion as in the simple from_nparray, followed by the frame path of the
            // bias builder. The protected feature can therefore be one of the names in
            // feature_names.
            return bias_from_dataframe(
                cls, array_frame(x, names, "the provided array"),
                options(target, prediction, cat, cont, id, date, convert, format, name, splits, seed), retain,
                protected_feature);
          },
          "from_nparray",
          "Create a builder of this class from a NumPy array and its feature names, as from_dataframe does from a "
          "frame.",
          "cls"_a, "x"_a, "feature_names"_a, feature_kinds(), date_conversion(), none("dataset_name"),
          "train_valid_test_splits"_a = nb::make_tuple(0.6, 0.2, 0.2), "random_seed"_a.none() = 2,
          none("protected_feature"), "retain_protected_feature"_a = false));
  common::py::def_class_operation(
      cls, "from_split_nparrays",
      operation(
          [](H cls, H training, H validation, H testing, NamesArg names, TextArg target, TextArg prediction,
             NamesArg cat, NamesArg cont, NamesArg id, NamesArg date, BoolArg convert, TextArg format, TextArg name,
             TextArg protected_feature) {
            // This factory has no seed or retain argument and fills both in itself: 2 and false,
            // the same values that from_split_dataframes uses as defaults. Both factories thus
            // agree when a caller leaves those out; a changed default there has to be repeated
            // here.
            return bias_from_split_dataframes(
                cls, array_frame(training, names, "the training array"),
                array_frame(validation, names, "the validation array"),
                array_frame(testing, names, "the testing array"),
                options(target, prediction, cat, cont, id, date, convert, format, name, nb::none(), nb::int_(2)),
                nb::bool_(false), protected_feature);
          },
          "from_split_nparrays",
          "Create a builder of this class from training, validation and testing arrays with one list of "
          "feature names, as from_split_dataframes does from frames.",
          "cls"_a, "training"_a, "validation"_a, "testing"_a, "feature_names"_a, split_factory(),
          none("protected_feature")));
  // The splits stand between the continuous names and the id names here, whereas the simple
  // dataset method has them after the date names. The lambda has to follow bias_dataset_tail(),
  // which lays down the order Python callers see.
  add_configured_class_method(
      cls, "dataset",
      operation(
          [](H, H features, H target, TextArg label, TextArg prediction, NamesArg cat, NamesArg cont, H splits,
             NamesArg id, NamesArg date, H bias_params, BoolArg convert, TextArg format, BoolArg remove, IntArg seed,
             TextArg name, BoolArg register_creation) {
            // The ten options are put back into the common order here, so the differing Python
            // argument order does not reach the entry function. bias_params and the remove flag
            // follow separately.
            return bias_dataset(features, target,
                                {label, prediction, cat, cont, id, date, convert, format, name, register_creation},
                                splits, seed, bias_params, remove);
          },
          "dataset", "cls"_a, "features"_a, none("target"), bias_dataset_tail()),
      true);
  add_configured_class_method(
      cls, "datasets",
      operation(
          [](H, H training, H training_target, H validation, H validation_target, H testing, H testing_target,
             TextArg label, TextArg prediction, NamesArg cat, NamesArg cont, H bias_params, BoolArg remove, NamesArg id,
             NamesArg date, BoolArg convert, TextArg format, TextArg name, BoolArg register_creation) {
            // As in the simple datasets method, data and targets are two groups of three tied by
            // position. There are no splits and no seed to pass, because the data comes divided.
            return bias_datasets({training, validation, testing}, {training_target, validation_target, testing_target},
                                 {label, prediction, cat, cont, id, date, convert, format, name, register_creation},
                                 bias_params, remove);
          },
          "datasets", "cls"_a, features_and_targets(), bias_datasets_tail()),
      false);
  bind_bias_params(cls);
}

}  // namespace

// Entry point of the builder bindings. It obtains the submodules, binds the simple builder in
// full, and then binds the bias builder, which names the simple one as its base.
void bind_core_datasets_builders(nb::module_& datasets) {
  const BuilderModules modules = builder_modules(
      datasets, "The builder of plain pandas datasets.", "The builder of pandas datasets with a protected attribute.",
      "pellar_navlet.core.datasets.builders.simple_dataset_builder.DatasetError", common::ErrorKind::kDatasetError);
  // Must come before bind_bias, since nanobind needs the base type registered when the derived one
  // is bound. The slots let the cycle collector follow the Python objects that the builder's
  // fields hold.
  nb::class_<Simple> cls(modules.simple, "SimpleDatasetBuilder", nb::type_slots(common::py::gc_slots<Simple>),
                         "A builder for the SimpleDataset class");
  set_public_module(cls, kSimple);
  bind_state(cls);
  bind_simple_factories(cls);
  bind_simple_entry_points(cls);
  // modules is const, while bind_bias takes a reference it may modify, so the handle is copied
  // into a local. Both refer to the same Python module, and what is bound through the copy appears
  // there.
  nb::module_ bias = modules.bias;
  bind_bias(bias);
}

}  // namespace pellar::bindings::core_datasets_builders_bind
