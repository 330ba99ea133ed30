/*
 * Builds the pandas dataset and prediction cache classes at run time and hands them out as module
 * attributes. pandas_dataset_attribute triggers build_classes once; that fills dictionaries with
 * native functions, makes the mixin first, builds the dataset classes from it and sets each class
 * on its native module. Some results are remembered in memos that belong to the classes and are
 * therefore shared by their instances; clear_memos empties them. A method added to the memoised
 * ones has to be added there as well.
 */
#include "core/datasets/py/pandas_dataset_classes.hpp"

#include "common/py/import_cache.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// Reported as __module__ of the classes, which is where pickle looks a class up; the classes
// themselves are set on the matching modules under pellar_navlet._native.
constexpr const char* kBase = "pellar_navlet.core.datasets.pandas.base_pandas_dataset";
constexpr const char* kSimple = "pellar_navlet.core.datasets.pandas.simple_pandas_dataset";
constexpr const char* kBias = "pellar_navlet.core.datasets.pandas.bias_pandas_dataset";
constexpr const char* kDoc = "Implementation of the Simple dataset class using pandas and numpy";
constexpr std::size_t kMemoCapacity = 128;

// One flag serves the three modules, because build_classes fills them all in one go.
bool built = false;

// Modules of the standard library and pandas, through the import cache.
nb::handle native_module(const char* name) { return common::py::cached_module(name); }

// lru_cache keys on every argument, the instance included, so arguments must be hashable and a
// remembered call keeps its dataset alive until the entry is pushed out or clear_memos runs. The
// 128 entries of a memo are shared by all datasets, not counted per instance.
nb::object memoised(nb::object function) {
  return native_module("functools").attr("lru_cache")("maxsize"_a = kMemoCapacity)(function);
}

template <typename Function, typename... Extra>
void method(nb::dict members, const char* name, Function function, const Extra&... extra) {
  members[name] = nb::cpp_function(function, nb::is_method(), nb::name(name), extra...);
}

nb::object segment_all() { return default_value(Default::kSegmentAll); }

// The bases can be subscripted generics, which a plain type() call does not resolve;
// types.new_class does, and it also works out the metaclass. It calls fill with the new namespace
// before the class is created.
nb::object make_class(const char* name, nb::tuple bases, nb::dict members) {
  nb::object fill = nb::cpp_function([members](nb::dict ns) { ns.update(members); });
  return native_module("types").attr("new_class")(name, bases, nb::dict(), fill);
}

nb::object parameterized(const char* module, const char* name) {
  nb::handle pandas = native_module("pandas");
  return nb::module_::import_(module).attr(name)[nb::make_tuple(pandas.attr("DataFrame"), pandas.attr("Series"))];
}

nb::object build_mixin() {
  nb::dict m;
  m["__module__"] = kBase;
  m["__doc__"] = kDoc;
  m["__init__"] = nb::cpp_function(&mixin_init, nb::is_method(), nb::name("__init__"));
  add_accessor_properties(m);
  const auto name = "name"_a;
  const auto mask = "mask"_a = "";
  const auto segment = "dataset_segment"_a = segment_all();
  method(m, "feature", &feature, name, mask);
  method(m, "feature_training", &feature_training, name, mask);
  // Wrapped by hand because the memo has to be the outer object: method() would store the bare
  // function.
  m["feature_validation"] = memoised(
      nb::cpp_function(&feature_validation, nb::is_method(), nb::name("feature_validation"), name, mask));
  method(m, "feature_testing", &feature_testing, name, mask);
  method(m, "is_target_categorical", &is_target_categorical);
  method(m, "is_numerical", &is_numerical, "afeature"_a);
  method(m, "is_categorical_feature", &is_categorical_feature, "afeature"_a);
  method(m, "is_continuous_feature", &is_continuous_feature, "afeature"_a);
  method(m, "is_target_continuous", &is_target_continuous);
  method(m, "is_id_feature", &is_id_feature, "afeature"_a);
  method(m, "is_date_feature", &is_date_feature, "afeature"_a);
  method(m, "get_restricted_features", &get_restricted_features);
  method(m, "get_dataset_history", &get_dataset_history);
  method(m, "get_dataset_checksum", &get_dataset_checksum);
  method(m, "to_dataframe", &to_dataframe);
  method(m, "get_feature_profile", &get_feature_profile, "afeature"_a, "feature_vals"_a, "atype"_a,
         "condition"_a.none() = nb::none());
  method(m, "generate_data_profile", &generate_data_profile, "group_by"_a.none() = nb::none());
  method(m, "histogram", &histogram, "feature_name"_a, "bins"_a = 15);
  method(m, "get_eval", &get_eval, "segment"_a.none(), "condition"_a.none());
  m["get_segment_data"] = memoised(nb::cpp_function(&get_segment_data, nb::is_method(), nb::name("get_segment_data"),
                                                    name, segment, mask));
  m["filter_count"] = memoised(nb::cpp_function(&filter_count, nb::is_method(), nb::name("filter_count"),
                                                "condition"_a, segment));
  method(m, "get_feature_categories", &get_feature_categories, name, segment, mask);
  method(m, "all_identical", &all_identical, name, segment, mask);
  method(m, "median", &median, name, segment, mask);
  method(m, "mean", &mean, name, segment, mask);
  method(m, "quantiles", &quantiles, name, "quantile_vals"_a, segment, mask);
  method(m, "feature_min", &feature_min, name, segment, mask);
  method(m, "feature_max", &feature_max, name, segment, mask);
  method(m, "feature_combined_std", &feature_combined_std, "other_dataset"_a, name, segment, mask);
  method(m, "check_column_ordering_violations", &check_column_ordering_violations, "gt_feature"_a, "lt_feature"_a,
         "ids"_a.none() = nb::none());
  method(m, "check_duplicate_row_violations", &check_duplicate_row_violations,
         "duplicate_features_subset"_a.none() = nb::none(), "ids"_a.none() = nb::none());
  method(m, "check_missing_ids", &check_missing_ids, "id_feature"_a, "primary_ids"_a.none() = nb::none());
  method(m, "get_metric_calculation_params", &get_metric_calculation_params, mask);
  return native_module("builtins").attr("type")("BasePandasDatasetMixin", nb::make_tuple(), m);
}

// Both cache classes share set_eval_cache, get_data, get_target and get_predicted; bias picks the
// functions for the constructor, set_cache, get_cache_query and get_protected.
nb::object build_cache(const char* name, const char* module, bool bias) {
  nb::dict m;
  m["__module__"] = module;
  // A class attribute, so all caches of one class share this memo, while the simple and the bias
  // class each get their own.
  m["_query_memo"] = nb::cast(SelectionMemo(kMemoCapacity));
  const auto condition = "condition"_a = "";
  if (bias) {
    method(m, "__init__", &bias_cache_init, "df"_a, "target_label"_a, "protected_label"_a, "predicted_label"_a);
    method(m, "set_cache", &bias_set_cache, "df"_a, "target_label"_a, "protected_label"_a, "predicted_label"_a);
  } else {
    method(m, "__init__", &simple_cache_init, "df"_a, "target_label"_a, "predicted_label"_a);
    method(m, "set_cache", &simple_set_cache, "df"_a, "target_label"_a, "predicted_label"_a);
  }
  method(m, "set_eval_cache", &set_eval_cache, "eval_cache"_a.none());
  method(m, "get_cache_query", bias ? &bias_get_cache_query : &simple_get_cache_query, "condition"_a);
  method(m, "get_data", &get_data, condition);
  method(m, "get_target", &get_target, condition);
  method(m, "get_protected", bias ? &bias_get_protected : &simple_get_protected, condition);
  method(m, "get_predicted", &get_predicted, condition);
  return make_class(name, nb::make_tuple(parameterized("pellar_navlet._native.core.datasets.abstract_dataset",
                                                       "PredictionCache")),
                    m);
}

nb::object build_simple(nb::handle mixin) {
  nb::dict m;
  m["__module__"] = kSimple;
  m["__doc__"] = kDoc;
  m["__init__"] = nb::cpp_function(&simple_init, nb::is_method(), nb::name("__init__"));
  method(m, "compare_feature", &simple_compare_feature, "other_dataset"_a, "afeature"_a);
  method(m, "filter", &simple_filter, "condition"_a.none(), "dataset_segment"_a = segment_all());
  method(m, "cache_predictions", &simple_cache_predictions, "predictions"_a, "prediction_name"_a.none(),
         "condition"_a.none());
  method(m, "get_predictions_cache", &get_predictions_cache);
  // The mixin stands first so that its native members win over members of the same name in
  // SimpleDataset.
  return make_class("SimplePandasDataset",
                    nb::make_tuple(mixin, parameterized("pellar_navlet._native.core.datasets.simple_dataset",
                                                        "SimpleDataset")),
                    m);
}

void build_classes() {
  nb::handle base = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.base_pandas_dataset");
  nb::handle simple = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.simple_pandas_dataset");
  nb::handle bias = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.bias_pandas_dataset");
  // The mixin has to exist before both dataset classes, which are built from it.
  nb::object mixin = build_mixin();
  nb::setattr(base, "BasePandasDatasetMixin", mixin);
  nb::setattr(simple, "SimplePandasPredictionCache", build_cache("SimplePandasPredictionCache", kSimple, false));
  nb::setattr(simple, "SimplePandasDataset", build_simple(mixin));
  nb::setattr(bias, "BiasPandasPredictionCache", build_cache("BiasPandasPredictionCache", kBias, true));
  nb::setattr(bias, "BiasPandasDataset", build_bias_class(mixin));
}

}  // namespace

nb::object pandas_dataset_attribute(nb::handle module, nb::handle name) {
  if (!built) {
    // Set before the work starts, so that an attribute lookup arriving here during the build does
    // not begin a second one.
    built = true;
    try {
      build_classes();
    } catch (...) {
      // A failed build, for example when pandas cannot be imported, may be tried again at the next
      // lookup.
      built = false;
      throw;
    }
  }
  // Goes to the module's dictionary directly, so a missing name ends in the AttributeError below
  // and not in another attribute lookup on the module.
  nb::dict namespace_ = nb::borrow<nb::dict>(module.attr("__dict__"));
  if (namespace_.contains(name)) return namespace_[name];
  nb::str message = nb::str("module {!r} has no attribute {!r}").format(module.attr("__name__"), name);
  PyErr_SetObject(PyExc_AttributeError, message.ptr());
  throw nb::python_error();
}

void clear_memos() {
  // Nothing can be remembered before the build, and returning here also keeps this call from
  // importing anything.
  if (!built) return;
  nb::handle base = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.base_pandas_dataset");
  nb::handle simple = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.simple_pandas_dataset");
  nb::handle bias = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.bias_pandas_dataset");
  nb::object mixin = base.attr("BasePandasDatasetMixin");
  // These names must match the members wrapped by memoised in build_mixin; one left out would go
  // on holding its datasets.
  for (const char* member : {"feature_validation", "get_segment_data", "filter_count"}) {
    mixin.attr(member).attr("cache_clear")();
  }
  // Looked up on the class, so this clears the memo that bias datasets really use, whether it is
  // their own or the mixin's; clearing the same one twice does no harm.
  bias.attr("BiasPandasDataset").attr("get_segment_data").attr("cache_clear")();
  // The cast is to a reference, so the memo held by the class is emptied and not a copy.
  nb::cast<SelectionMemo&>(simple.attr("SimplePandasPredictionCache").attr("_query_memo")).clear();
  nb::cast<SelectionMemo&>(bias.attr("BiasPandasPredictionCache").attr("_query_memo")).clear();
}

}  // namespace pellar::core::datasets::py
