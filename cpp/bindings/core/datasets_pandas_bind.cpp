/*
 * Builds the datasets.pandas Python package: the shared dataset mixin, the simple and bias
 * datasets derived from it, their prediction caches and two small helper types. The binding
 * functions hold little logic; they attach free functions and fields of the C++ classes to Python
 * names, with defaults and rules for None. Base classes are bound before derived ones, as nanobind
 * needs the base type when it creates the derived class. Three mixin members are wrapped in a memo
 * after they are defined, and the bias dataset replaces one of them with its own. Each prediction
 * cache class carries one query memo for its instances to share.
 */
#include "bindings/core/domain_datasets_binding.hpp"
#include "bindings/nb_common.hpp"
#include "bindings/typed_args.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"

namespace pellar::bindings::core_datasets_pandas_bind {

using namespace core::datasets;
using namespace core::datasets::py;

namespace {

// The paths under which the classes appear to Python. Classes bound in different functions share
// them: kBase serves the mixin, the base prediction cache and both helper types, while kSimple and
// kBias each serve a dataset and its cache.
constexpr const char* kBase = "pellar_navlet.core.datasets.pandas.base_pandas_dataset";
constexpr const char* kSimple = "pellar_navlet.core.datasets.pandas.simple_pandas_dataset";
constexpr const char* kBias = "pellar_navlet.core.datasets.pandas.bias_pandas_dataset";
constexpr const char* kDoc = "Implementation of the Simple dataset class using pandas and numpy";
// The capacity given to each SelectionMemo. bind_cache builds a separate memo for each cache
// class, so the simple and bias caches do not compete for these entries.
constexpr std::size_t kMemoCapacity = 128;

// The shared state of the joined frames and parts, under the names the mixin stores them by.
void bind_state(nb::class_<BasePandasDatasetMixin>& cls) {
  using M = BasePandasDatasetMixin;
  // The row is the kind (0 features, 1 target, 2 prediction) and the column is the split (0 train,
  // 1 valid, 2 test). The order has to agree with the indices that part and set_part expect:
  // "_y_test" sits at [1][2], so reading it calls part(1, 2).
  const char* part_names[3][3] = {{"_x_train", "_x_valid", "_x_test"},
                                  {"_y_train", "_y_valid", "_y_test"},
                                  {"_prediction_train", "_prediction_valid", "_prediction_test"}};
  for (int kind = 0; kind < 3; ++kind) {
    for (int split = 0; split < 3; ++split) {
      // The lambdas capture kind and split by value, since they run long after the loop has ended;
      // a reference would dangle. Writes go through set_part and not straight to a field, and None
      // is accepted so that a part can be absent.
      cls.def_prop_rw(
          part_names[kind][split], [kind, split](const M& d) { return d.part(kind, split); },
          [kind, split](M& d, nb::object value) { d.set_part(kind, split, std::move(value)); }, "value"_a.none());
    }
  }
  // The position in this list is the number passed to stacked and set_stacked, so "_all_data" is
  // frame 3 and "_all_testing" is frame 6. Reordering the names would make each property read and
  // write another frame without a compile error.
  const char* stacked_names[] = {"_all_features", "_all_target",     "_all_prediction", "_all_data",
                                 "_all_training", "_all_validation", "_all_testing"};
  // The bound has to equal the length of stacked_names; a new name needs both the larger bound
  // here and an index that stacked understands.
  for (int which = 0; which < 7; ++which) {
    cls.def_prop_rw(
        stacked_names[which], [which](const M& d) { return d.stacked(which); },
        [which](M& d, nb::object value) { d.set_stacked(which, std::move(value)); }, "value"_a.none());
  }
  // These attributes assign the C++ member directly and update nothing else. Setting
  // _feature_names, for example, leaves _id_indices, _measured_indices and the checksums as they
  // were, so code that changes one field has to bring the related ones into line itself.
  cls.def_rw("_feature_names", &BasePandasDatasetMixin::feature_names)
      .def_rw("_categorical_features", &BasePandasDatasetMixin::categorical_features)
      .def_rw("_continuous_features", &BasePandasDatasetMixin::continuous_features)
      .def_rw("_date_features", &BasePandasDatasetMixin::date_features)
      .def_rw("_id_features", &BasePandasDatasetMixin::id_features)
      .def_rw("_history", &BasePandasDatasetMixin::history)
      .def_rw("_target_name", &BasePandasDatasetMixin::target_name)
      .def_rw("_prediction_name", &BasePandasDatasetMixin::prediction_name)
      .def_rw("_name", &BasePandasDatasetMixin::name)
      .def_rw("_target_categorical", &BasePandasDatasetMixin::target_categorical)
      .def_rw("_prediction_categorical", &BasePandasDatasetMixin::prediction_categorical)
      .def_rw("_id", &BasePandasDatasetMixin::id)
      .def_rw("_date_indices", &BasePandasDatasetMixin::date_indices)
      .def_rw("_id_indices", &BasePandasDatasetMixin::id_indices)
      .def_rw("_non_date_id_indices", &BasePandasDatasetMixin::non_date_id_indices)
      .def_rw("_measured_indices", &BasePandasDatasetMixin::measured_indices)
      .def_rw("_overall_checksum", &BasePandasDatasetMixin::overall_checksum)
      .def_rw("_checksum", &BasePandasDatasetMixin::checksum)
      .def_rw("_eval_cache", &BasePandasDatasetMixin::eval_cache)
      .def_rw("_prediction_cache", &BasePandasDatasetMixin::prediction_cache);
}

// The split views of one frame: its features of each kind.
void bind_frame_views(nb::class_<BasePandasDatasetMixin>& cls, const char* suffix,
                      nb::object (BasePandasDatasetMixin::*frame)() const) {
  // The suffix selects the family of names: "_training" gives "features_training" and
  // "id_features_training", while the empty suffix gives plain "features" and "id_features". The
  // strings are needed only while the properties are being defined, so locals are enough.
  const std::string features = std::string("features") + suffix;
  const std::string ids = std::string("id_features") + suffix;
  const std::string dates = std::string("date_features") + suffix;
  const std::string measured = std::string("measured_features") + suffix;
  // The captured member pointer is called on each access, so the view is cut from the frame the
  // dataset holds at that moment. Columns are picked by position, which means the frame's column
  // order has to match the order the index lists were built for.
  cls.def_prop_ro(features.c_str(),
                  [frame](const BasePandasDatasetMixin& d) { return columns_at((d.*frame)(), d.non_date_id_indices); });
  cls.def_prop_ro(ids.c_str(),
                  [frame](const BasePandasDatasetMixin& d) { return columns_at((d.*frame)(), d.id_indices); });
  cls.def_prop_ro(dates.c_str(),
                  [frame](const BasePandasDatasetMixin& d) { return columns_at((d.*frame)(), d.date_indices); });
  // The four properties differ only in the index list they use. Those lists belong to the dataset
  // and not to a split, so the same positions are applied to the full, training, validation and
  // testing frames.
  cls.def_prop_ro(measured.c_str(),
                  [frame](const BasePandasDatasetMixin& d) { return columns_at((d.*frame)(), d.measured_indices); });
}

void bind_accessors(nb::class_<BasePandasDatasetMixin>& cls) {
  using D = const BasePandasDatasetMixin&;
  // The number of features is the length of the whole feature_names list, the one
  // all_feature_names returns, whereas "features" takes only the columns in non_date_id_indices.
  // With names [id, day, a, b] and indices [2, 3], number_of_features is 4 but "features" has two
  // columns. The arguments 0, 1 and 2 of split_rows are training, validation and testing, the same
  // split order as in part_names.
  cls.def_prop_ro("data_backend", [](D) { return DataBackend::PANDAS; })
      .def_prop_ro("overall_checksum", [](D d) { return d.overall_checksum; })
      .def_prop_ro("checksum", [](D d) { return d.checksum; })
      .def_prop_ro("history", [](D d) { return d.history; })
      .def_prop_ro("id", [](D d) { return d.id; })
      .def_prop_ro("name", [](D d) { return d.name; })
      .def_prop_ro("number_of_features", [](D d) { return nb::len(d.feature_names); })
      .def_prop_ro("number_of_id_features", [](D d) { return nb::len(d.id_features); })
      .def_prop_ro("number_of_date_features", [](D d) { return nb::len(d.date_features); })
      .def_prop_ro("number_of_samples", [](D d) { return number_of_samples(d); })
      .def_prop_ro("number_of_training_samples", [](D d) { return d.split_rows(0); })
      .def_prop_ro("number_of_validation_samples", [](D d) { return d.split_rows(1); })
      .def_prop_ro("number_of_testing_samples", [](D d) { return d.split_rows(2); })
      .def_prop_ro("all_features", [](D d) { return d.all_features(); });
  // Each call adds four properties, sixteen in all. The suffix and the accessor must describe the
  // same split, since nothing ties "_training" to x_train except this pairing.
  bind_frame_views(cls, "", &BasePandasDatasetMixin::all_features);
  bind_frame_views(cls, "_training", &BasePandasDatasetMixin::x_train);
  bind_frame_views(cls, "_validation", &BasePandasDatasetMixin::x_valid);
  bind_frame_views(cls, "_testing", &BasePandasDatasetMixin::x_test);
  // The public prediction_categorical falls back to the target's flag when there are no
  // predictions: with target_categorical true and a stored prediction flag of false, it reads true
  // until predictions exist. The raw flag stays visible as _prediction_categorical. The
  // categorical and continuous feature lists are read through as_tuple, and assignments go through
  // setter functions, unlike the underscored attributes, which write the field itself.
  cls.def_prop_ro("target_training", [](D d) { return d.y_train(); })
      .def_prop_ro("target_validation", [](D d) { return d.y_valid(); })
      .def_prop_ro("target_testing", [](D d) { return d.y_test(); })
      .def_prop_ro("target", [](D d) { return d.all_target(); })
      .def_prop_ro("prediction_name", [](D d) { return d.prediction_name; })
      .def_prop_ro("has_predictions", [](D d) { return d.has_predictions(); })
      .def_prop_ro("prediction", [](D d) { return d.all_prediction(); })
      .def_prop_ro("prediction_training", [](D d) { return d.prediction_train(); })
      .def_prop_ro("prediction_validation", [](D d) { return d.prediction_valid(); })
      .def_prop_ro("prediction_testing", [](D d) { return d.prediction_test(); })
      .def_prop_ro("target_categorical", [](D d) { return d.target_categorical; })
      .def_prop_ro("prediction_categorical",
                   [](D d) { return d.has_predictions() ? d.prediction_categorical : d.target_categorical; })
      .def_prop_rw(
          "categorical_features", [](D d) { return common::py::as_tuple(d.categorical_features); },
          &set_categorical_features, "value"_a)
      .def_prop_rw(
          "continuous_features", [](D d) { return common::py::as_tuple(d.continuous_features); },
          &set_continuous_features, "value"_a)
      .def_prop_ro("target_name", [](D d) { return d.target_name; })
      .def_prop_ro("all_feature_names", [](D d) { return common::py::as_tuple(d.feature_names); })
      .def_prop_ro("feature_names", &feature_names_of)
      .def_prop_ro("id_feature_names", [](D d) { return names_at(d, d.id_indices); })
      .def_prop_ro("date_feature_names", [](D d) { return names_at(d, d.date_indices); })
      .def_prop_ro("measured_feature_names", [](D d) { return names_at(d, d.measured_indices); });
}

void bind_members(nb::class_<BasePandasDatasetMixin>& cls) {
  // These argument descriptions are shared by the definitions below, so changing a name or a
  // default here changes the Python signature of each method that uses it.
  const auto name = "name"_a;
  const auto mask = "mask"_a = "";
  // The default is converted to a Python object on this line and not when a method is called, so
  // DatasetSegment must already be convertible to Python when this function runs.
  const auto segment = "dataset_segment"_a = DatasetSegment::ALL;
  // The members are free functions whose first parameter receives the dataset as self. Argument
  // order is not uniform: quantiles takes quantile_vals ahead of the segment, and
  // feature_combined_std takes the other dataset ahead of the name. Calling median("age") uses
  // DatasetSegment::ALL through the shared default. For get_eval both arguments may be None, but
  // neither may be left out.
  cls.def("feature", &feature, name, mask)
      .def("feature_training", &feature_training, name, mask)
      .def("feature_validation", &feature_validation, name, mask)
      .def("feature_testing", &feature_testing, name, mask)
      .def("is_target_categorical", &is_target_categorical)
      .def("is_numerical", &is_numerical, "afeature"_a)
      .def("is_categorical_feature", &is_categorical_feature, "afeature"_a)
      .def("is_continuous_feature", &is_continuous_feature, "afeature"_a)
      .def("is_target_continuous", &is_target_continuous)
      .def("is_id_feature", &is_id_feature, "afeature"_a)
      .def("is_date_feature", &is_date_feature, "afeature"_a)
      .def("get_restricted_features", &get_restricted_features)
      .def("get_dataset_history", &get_dataset_history)
      .def("get_dataset_checksum", &get_dataset_checksum)
      .def("to_dataframe", &to_dataframe)
      .def("get_feature_profile", &get_feature_profile, "afeature"_a, "feature_vals"_a, "atype"_a,
           "condition"_a.none() = nb::none())
      .def("generate_data_profile", &generate_data_profile, "group_by"_a.none() = nb::none())
      .def("histogram", &histogram, "feature_name"_a, "bins"_a = 15)
      .def("get_eval", &get_eval, "segment"_a.none(), "condition"_a.none())
      .def("get_segment_data", &get_segment_data, name, segment, mask)
      .def("filter_count", &filter_count, "condition"_a, segment)
      .def("get_feature_categories", &get_feature_categories, name, segment, mask)
      .def("all_identical", &all_identical, name, segment, mask)
      .def("median", &median, name, segment, mask)
      .def("mean", &mean, name, segment, mask)
      .def("quantiles", &quantiles, name, "quantile_vals"_a, segment, mask)
      .def("feature_min", &feature_min, name, segment, mask)
      .def("feature_max", &feature_max, name, segment, mask)
      .def("feature_combined_std", &feature_combined_std, "other_dataset"_a, name, segment, mask)
      .def("check_column_ordering_violations", &check_column_ordering_violations, "gt_feature"_a, "lt_feature"_a,
           "ids"_a.none() = nb::none())
      .def("check_duplicate_row_violations", &check_duplicate_row_violations,
           "duplicate_features_subset"_a.none() = nb::none(), "ids"_a.none() = nb::none())
      .def("check_missing_ids", &check_missing_ids, "id_feature"_a, "primary_ids"_a.none() = nb::none())
      .def("get_metric_calculation_params", &get_metric_calculation_params, mask);
  // This has to follow the definitions above, because it works on members that already exist. Once
  // wrapped, a member is no longer a plain nanobind function, so a subclass cannot redefine it
  // with def; it has to assign the attribute, as bind_bias does for get_segment_data. The same
  // would hold for a subclass's own filter_count or feature_validation.
  memoise_members(cls, {"feature_validation", "get_segment_data", "filter_count"});
}

// Creates the part that the simple and bias caches have in common and returns the class, so that
// the caller can add __init__ and set_cache, whose signatures differ between the two.
// PandasPredictionCache must be bound before this is called, because it is the base class.
template <typename Cache>
nb::class_<Cache, PandasPredictionCache> bind_cache(nb::module_& module, const char* name, const char* public_module) {
  nb::class_<Cache, PandasPredictionCache> cls(module, name, nb::type_slots(common::py::gc_slots<Cache>));
  // The memo is a class attribute, so the instances of one cache class share it and its capacity.
  // A result kept in it must therefore be told apart by instance as well as by condition.
  cls.attr("_query_memo") = nb::cast(SelectionMemo(kMemoCapacity));
  set_public_module(cls, public_module);
  // Both cache classes are registered under this one key, unlike the datasets, which have a key
  // each.
  register_with(cls, core::datasets::py::kPredictionCacheKey);
  return cls;
}

void bind_caches(nb::module_& base, nb::module_& simple, nb::module_& bias) {
  // The base cache has no __init__ bound, so Python cannot create one directly; it only gets
  // instances of the two derived classes, which inherit the members defined here.
  nb::class_<PandasPredictionCache> cache(base, "_PandasPredictionCache",
                                          nb::type_slots(common::py::gc_slots<PandasPredictionCache>),
                                          "The rows, labels and query memo of a prediction cache.");
  const auto condition = "condition"_a = "";
  // The four getters share an optional condition, while get_cache_query requires one. The
  // underscored fields can be written without further checks, except _token and _generation, which
  // are read-only so that only C++ code changes them.
  cache
      .def(
          "set_eval_cache", [](PandasPredictionCache& c, nb::object masks) { c.eval_cache = masks; },
          "eval_cache"_a.none())
      .def(
          "get_cache_query",
          [](nb::handle self, nb::handle text) {
            // The method receives the Python object as well as the C++ reference obtained from it.
            // Taking self as a plain handle makes that possible; the cast raises if the object is
            // not a prediction cache.
            return nb::cast<PandasPredictionCache&>(self).get_cache_query(self, text);
          },
          "condition"_a)
      .def("get_data", &get_data, condition)
      .def("get_target", &get_target, condition)
      .def("get_protected", &get_protected, condition)
      .def("get_predicted", &get_predicted, condition)
      .def_rw("_cache", &PandasPredictionCache::cache)
      .def_rw("_eval_cache", &PandasPredictionCache::eval_cache)
      .def_rw("_target_label", &PandasPredictionCache::target_label)
      .def_rw("_protected_label", &PandasPredictionCache::protected_label)
      .def_rw("_predicted_label", &PandasPredictionCache::predicted_label)
      .def_rw("_aligned", &PandasPredictionCache::aligned)
      .def_ro("_token", &PandasPredictionCache::token)
      .def_ro("_generation", &PandasPredictionCache::generation);
  set_public_module(cache, kBase);

  // A custom __init__ in nanobind receives storage that has been allocated but not constructed, so
  // simple_cache_init has to build the cache in place before using a member of it.
  bind_cache<SimplePandasPredictionCache>(simple, "SimplePandasPredictionCache", kSimple)
      .def("__init__", &simple_cache_init, "df"_a, "target_label"_a, "predicted_label"_a)
      .def(
          "set_cache",
          [](PandasPredictionCache& c, nb::handle df, nb::handle target_label, nb::handle predicted_label) {
            // The simple cache has no protected column, so None fills that position of the shared
            // four-argument set_cache. A Python call set_cache(df, "y", "p") becomes set_cache(df,
            // "y", None, "p"); without the filler the predicted label would land in the protected
            // slot.
            c.set_cache(df, target_label, nb::none(), predicted_label);
          },
          "df"_a, "target_label"_a, "predicted_label"_a);
  // Here the shared set_cache is bound as it is, with the protected label third and the predicted
  // label fourth. Positional callers cannot swap one cache type for the other, since the third
  // argument of the simple cache is the predicted label.
  bind_cache<BiasPandasPredictionCache>(bias, "BiasPandasPredictionCache", kBias)
      .def("__init__", &bias_cache_init, "df"_a, "target_label"_a, "protected_label"_a, "predicted_label"_a)
      .def("set_cache", &PandasPredictionCache::set_cache, "df"_a, "target_label"_a, "protected_label"_a,
           "predicted_label"_a);
}

void bind_simple(nb::module_& simple) {
  const auto all = "dataset_segment"_a = DatasetSegment::ALL;
  // Deriving from the mixin gives the class the state, accessors and members bound above, so only
  // construction, comparison, filtering and prediction caching are added here. The mixin has to be
  // bound before this line runs.
  nb::class_<SimplePandasDataset, BasePandasDatasetMixin> cls(
      simple, "SimplePandasDataset", nb::type_slots(common::py::gc_slots<SimplePandasDataset>), kDoc);
  using H = nb::handle;
  // Annotations are matched to the lambda's parameters by position and not by name. Many
  // neighbours share the type H, so swapping two of them in just one of the lists would compile
  // and send the data to the wrong part. The lambda, the call to simple_init and the annotations
  // have to change together. Only the three flags have defaults other than None.
  cls.def(
         "__init__",
         [](SimplePandasDataset* self, H x_train, H y_train, H prediction_train, H x_valid, H y_valid,
            H prediction_valid, H x_test, H y_test, H prediction_test, NamesArg feature_names,
            NamesArg categorical_features, NamesArg continuous_features, NamesArg date_features, NamesArg id_features,
            H history, TextArg target_name, TextArg prediction_name, TextArg name, BoolArg target_categorical,
            BoolArg prediction_categorical, BoolArg is_algorithmic) {
           // self points to raw storage here, so simple_init must construct the dataset in place;
           // reading a member beforehand would be undefined behaviour.
           simple_init(self, x_train, y_train, prediction_train, x_valid, y_valid, prediction_valid, x_test, y_test,
                       prediction_test, feature_names, categorical_features, continuous_features, date_features,
                       id_features, history, target_name, prediction_name, name, target_categorical,
                       prediction_categorical, is_algorithmic);
         },
         "x_train"_a.none() = nb::none(), "y_train"_a.none() = nb::none(), "prediction_train"_a.none() = nb::none(),
         "x_valid"_a.none() = nb::none(), "y_valid"_a.none() = nb::none(), "prediction_valid"_a.none() = nb::none(),
         "x_test"_a.none() = nb::none(), "y_test"_a.none() = nb::none(), "prediction_test"_a.none() = nb::none(),
         "feature_names"_a.none() = nb::none(), "categorical_features"_a.none() = nb::none(),
         "continuous_features"_a.none() = nb::none(), "date_features"_a.none() = nb::none(),
         "id_features"_a.none() = nb::none(), "history"_a.none() = nb::none(), "target_name"_a.none() = nb::none(),
         "prediction_name"_a.none() = nb::none(), "name"_a.none() = nb::none(), "target_categorical"_a = true,
         "prediction_categorical"_a = true, "is_algorithmic"_a = false)
      .def("compare_feature", &simple_compare_feature, "other_dataset"_a, "afeature"_a)
      .def("filter", &simple_filter, "condition"_a.none(), all)
      .def("cache_predictions", &simple_cache_predictions, "predictions"_a, "prediction_name"_a.none(),
           "condition"_a.none())
      .def("get_predictions_cache", &get_predictions_cache);
  set_public_module(cls, kSimple);
  register_with(cls, core::datasets::py::kSimpleDatasetKey);
}

void bind_bias(nb::module_& bias) {
  const auto all = "dataset_segment"_a = DatasetSegment::ALL;
  // One None object serves as the default of the optional arguments below, which keeps the long
  // annotation list readable.
  const auto none = nb::none();
  nb::class_<BiasPandasDataset, BasePandasDatasetMixin> cls(bias, "BiasPandasDataset",
                                                            nb::type_slots(common::py::gc_slots<BiasPandasDataset>));
  using H = nb::handle;
  // The order differs from the simple dataset: a protected column sits between target and
  // prediction in each split, so the third positional argument is protected_train and not
  // prediction_train. Further on, target_categorical directly follows target_name, and id_features
  // comes before date_features. Keywords avoid mix-ups between the two. For cache_predictions the
  // condition has a default here, while the simple dataset requires it but accepts None.
  cls.def(
         "__init__",
         [](BiasPandasDataset* self, H x_train, H y_train, H protected_train, H prediction_train, H x_valid, H y_valid,
            H protected_valid, H prediction_valid, H x_test, H y_test, H protected_test, H prediction_test, H col,
            H distances_train, H indices_train, H distances_valid, H indices_valid, H history, TextArg target_name,
            BoolArg target_categorical, TextArg protected_name, TextArg prediction_name, BoolArg prediction_categorical,
            NamesArg id_features, NamesArg date_features, TextArg name, BoolArg is_algorithmic) {
           // As with the simple dataset, the storage behind self is not yet constructed. The
           // arguments are passed on in the order of the lambda's own parameters, which makes a
           // misplaced one easier to spot when the lists are compared.
           bias_init(self, x_train, y_train, protected_train, prediction_train, x_valid, y_valid, protected_valid,
                     prediction_valid, x_test, y_test, protected_test, prediction_test, col, distances_train,
                     indices_train, distances_valid, indices_valid, history, target_name, target_categorical,
                     protected_name, prediction_name, prediction_categorical, id_features, date_features, name,
                     is_algorithmic);
         },
         "x_train"_a.none() = none, "y_train"_a.none() = none, "protected_train"_a.none() = none,
         "prediction_train"_a.none() = none, "x_valid"_a.none() = none, "y_valid"_a.none() = none,
         "protected_valid"_a.none() = none, "prediction_valid"_a.none() = none, "x_test"_a.none() = none,
         "y_test"_a.none() = none, "protected_test"_a.none() = none, "prediction_test"_a.none() = none,
         "col"_a.none() = none, "distances_train"_a.none() = none, "indices_train"_a.none() = none,
         "distances_valid"_a.none() = none, "indices_valid"_a.none() = none, "history"_a.none() = none,
         "target_name"_a.none() = none, "target_categorical"_a = true, "protected_name"_a.none() = none,
         "prediction_name"_a.none() = none, "prediction_categorical"_a = true, "id_features"_a.none() = none,
         "date_features"_a.none() = none, "name"_a.none() = none, "is_algorithmic"_a = false)
      .def_rw("col", &BiasPandasDataset::col)
      .def_rw("distances_train", &BiasPandasDataset::distances_train)
      .def_rw("indices_train", &BiasPandasDataset::indices_train)
      .def_rw("distances_valid", &BiasPandasDataset::distances_valid)
      .def_rw("indices_valid", &BiasPandasDataset::indices_valid)
      .def_rw("_protected_name", &BiasPandasDataset::protected_name)
      .def_rw("_protected_train", &BiasPandasDataset::protected_train)
      .def_rw("_protected_valid", &BiasPandasDataset::protected_valid)
      .def_rw("_protected_test", &BiasPandasDataset::protected_test)
      .def_prop_ro("protected_name", [](const BiasPandasDataset& d) { return d.protected_name; })
      .def_prop_ro("protected_training", [](const BiasPandasDataset& d) { return d.protected_train; })
      .def_prop_ro("protected_validation", [](const BiasPandasDataset& d) { return d.protected_valid; })
      .def_prop_ro("protected_testing", [](const BiasPandasDataset& d) { return d.protected_test; })
      .def_prop_ro("protected", [](const BiasPandasDataset& d) { return stacked_protected(d); })
      .def("get_dataset_history", &get_dataset_history)
      .def("get_dataset_checksum", &get_dataset_checksum)
      .def("to_dataframe", &bias_to_dataframe)
      .def("generate_data_profile", &bias_generate_data_profile, "group_by"_a.none() = nb::none())
      .def("compare_feature", &bias_compare_feature, "other_dataset"_a, "afeature"_a)
      .def("check_column_ordering_violations", &bias_check_column_ordering_violations, "gt_feature"_a, "lt_feature"_a,
           "ids"_a.none() = nb::none())
      .def("get_protected_metric_calculation_params", &get_protected_metric_calculation_params, "mask"_a = "")
      .def("filter", &bias_filter, "condition"_a.none(), all)
      .def("cache_predictions", &bias_cache_predictions, "predictions"_a, "prediction_name"_a.none(),
           "condition"_a = "")
      .def("get_predictions_cache", &get_predictions_cache);
  // The mixin's member is memoised already (no longer a function to overload): the bias kind's
  // own one replaces it, behind a memo of its own.
  cls.attr("get_segment_data") = memoised(nb::cpp_function(&bias_get_segment_data, nb::is_method(),
                                                           nb::name("get_segment_data"), "name"_a, all, "mask"_a = ""));
  set_public_module(cls, kBias);
  register_with(cls, core::datasets::py::kBiasDatasetKey);
}

}  // namespace

void bind_core_datasets_pandas(nb::module_& datasets) {
  // This creates the pandas submodule that bind_core_datasets_domain later looks up by attribute,
  // so this function has to run before that one.
  nb::module_ pandas = def_submodule(datasets, "pandas");
  nb::module_ base = def_submodule(pandas, "base_pandas_dataset");
  base.attr("__doc__") = "The pandas implementation of the dataset interface and its condition language.";
  // The frame must be given, and the condition too, although None is allowed for it. The function
  // stands on the module, so a mask can be computed for a frame that belongs to no dataset.
  base.def("query_eval", &query_eval, "df"_a, "aquery"_a.none(),
           "The row mask of a condition (clauses joined by \"and\") over a frame, as a NumPy bool array.");
  base.def("_clear_memos", &clear_memos,
           "Forget the remembered results of the pandas datasets and their prediction caches.");
  // The gc slots given to this and the other classes let Python's cycle collector look into the
  // objects they hold. A Python object that the slots do not report could keep a reference cycle
  // alive for good.
  nb::class_<ColumnStore> store(base, "_ColumnStore", nb::type_slots(common::py::gc_slots<ColumnStore>),
                                "The native views of a dataset's columns.");
  store.def(nb::init<>()).def("__len__", &ColumnStore::size);
  set_public_module(store, kBase);

  nb::class_<FrameRowPairs> pairs(base, "_FrameRowPairs", nb::type_slots(common::py::gc_slots<FrameRowPairs>),
                                  "The (label, row) pairs of a row check, one at a time.");
  // __iter__ returns the object itself, so this is a one-pass iterator: a second loop goes on from
  // where the first stopped and does not start over. Borrowing adds the reference that the caller
  // receives. The loop ends when __next__ raises StopIteration, as the Python protocol requires.
  pairs.def("__iter__", [](nb::handle self) { return nb::borrow(self); }).def("__next__", &FrameRowPairs::next);
  set_public_module(pairs, kBase);

  // Weak references are enabled so that other code can refer to a dataset without keeping it
  // alive. No constructor is bound, so the mixin cannot be created from Python by itself; the
  // simple and bias datasets supply their own.
  nb::class_<BasePandasDatasetMixin> mixin(base, "BasePandasDatasetMixin",
                                           nb::type_slots(common::py::gc_slots<BasePandasDatasetMixin>),
                                           nb::is_weak_referenceable(), kDoc);
  set_public_module(mixin, kBase);
  bind_state(mixin);
  bind_accessors(mixin);
  bind_members(mixin);

  nb::module_ simple = def_submodule(pandas, "simple_pandas_dataset");
  simple.attr("__doc__") = "The plain pandas dataset and its prediction cache.";
  nb::module_ bias = def_submodule(pandas, "bias_pandas_dataset");
  bias.attr("__doc__") = "The pandas dataset with a protected attribute and its prediction cache.";
  // The mixin is complete by now, including its memoised members, which bind_bias relies on when
  // it replaces get_segment_data. bind_caches takes all three modules because the base cache
  // belongs to base and each derived cache sits beside its dataset.
  bind_caches(base, simple, bias);
  bind_simple(simple);
  bind_bias(bias);
}

}  // namespace pellar::bindings::core_datasets_pandas_bind
