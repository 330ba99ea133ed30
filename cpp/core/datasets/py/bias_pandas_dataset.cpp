#include "core/datasets/py/bias_pandas_dataset.hpp"

#include <array>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kBiasModule = "pellar_navlet._native.core.datasets.pandas.bias_pandas_dataset";
constexpr const char* kBiasPublic = "pellar_navlet.core.datasets.pandas.bias_pandas_dataset";

constexpr std::array<ParameterSpec, 27> kBiasParameters = {{
    {"x_train"},
    {"y_train"},
    {"protected_train"},
    {"prediction_train"},
    {"x_valid"},
    {"y_valid"},
    {"protected_valid"},
    {"prediction_valid"},
    {"x_test"},
    {"y_test"},
    {"protected_test"},
    {"prediction_test"},
    {"col"},
    {"distances_train"},
    {"indices_train"},
    {"distances_valid"},
    {"indices_valid"},
    {"history"},
    {"target_name"},
    {"target_categorical", Default::kTrue},
    {"protected_name"},
    {"prediction_name"},
    {"prediction_categorical", Default::kTrue},
    {"id_features"},
    {"date_features"},
    {"name"},
    {"is_algorithmic", Default::kFalse},
}};

struct SplitFields {
  DatasetSegment segment;
  const char* split;
  const char* features;
  const char* target;
  const char* protected_field;
  const char* joined;
  const char* x_key;
  const char* y_key;
  const char* protected_key;
  const char* property;
};

constexpr SplitFields kSplits[] = {
    {DatasetSegment::TRAINING, "training", "_x_train", "_y_train", "_protected_train", "_all_training", "x_train",
     "y_train", "protected_train", "protected_training"},
    {DatasetSegment::VALIDATION, "validation", "_x_valid", "_y_valid", "_protected_valid", "_all_validation",
     "x_valid", "y_valid", "protected_valid", "protected_validation"},
    {DatasetSegment::TESTING, "testing", "_x_test", "_y_test", "_protected_test", "_all_testing", "x_test", "y_test",
     "protected_test", "protected_testing"},
};

nb::handle pandas() { return common::py::cached_module("pandas"); }

bool same(nb::handle a, nb::handle b) {
  const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

bool is_empty_text(nb::handle text) { return nb::isinstance<nb::str>(text) && nb::len(text) == 0; }

std::string text_of(nb::handle value) { return nb::cast<std::string>(common::py::to_str(value)); }

nb::object padded_protected(nb::handle self, const SplitFields& split) {
  return padded_part(self.attr(split.protected_field), static_cast<std::int64_t>(nb::len(nb::object(self.attr(split.features)))));
}

// The stacked protected values as one plain array, placed by position.
nb::object protected_array(nb::handle self) {
  nb::list parts;
  for (const SplitFields& split : kSplits) parts.append(padded_protected(self, split).attr("to_numpy")());
  return common::py::cached_module("numpy").attr("concatenate")(parts);
}

void bias_init(nb::handle self, nb::args args, nb::kwargs kwargs) {
  const BoundArguments a = bind_arguments("__init__", kBiasParameters, args, kwargs);
  nb::object col = a["col"];
  if (col.is_none()) throw common::InvalidArgument("col must not be None");
  nb::object history = a["history"].is_none() ? nb::list() : a["history"];
  nb::dict base;
  for (const char* key : {"x_train", "y_train", "prediction_train", "x_valid", "y_valid", "prediction_valid", "x_test",
                          "y_test", "prediction_test"}) {
    base[key] = a[key];
  }
  // Read in this order; a missing key fails with the mapping's own error.
  nb::object feature_names = col.attr("__getitem__")("features_col");
  nb::object categorical = col.attr("__getitem__")("cat_col");
  nb::object continuous = col.attr("__getitem__")("cont_col");
  base["feature_names"] = feature_names;
  base["categorical_features"] = categorical;
  base["continuous_features"] = continuous;
  for (const char* key : {"id_features", "date_features", "target_name", "prediction_name", "target_categorical",
                          "prediction_categorical", "name"}) {
    base[key] = a[key];
  }
  base_init(self, bind_arguments("__init__", base_parameters(), nb::tuple(), base));

  nb::object protected_name = a["protected_name"].is_none() ? nb::str("protected") : a["protected_name"];
  nb::setattr(self, "_protected_name", protected_name);
  for (const SplitFields& split : kSplits) {
    nb::object values = a[split.protected_key];
    if (values.is_none()) {
      values = pandas().attr("Series")(nb::list(), "dtype"_a = "int64", "name"_a = protected_name);
    } else {
      values = values.attr("reset_index")("drop"_a = true);
      const auto rows = nb::len(nb::object(self.attr(split.features)));
      if (nb::len(values) != 0 && nb::len(values) != rows) {
        throw common::InvalidArgument("The " + std::string(split.split) + " protected values have " +
                                      std::to_string(nb::len(values)) + " values but the " + split.split +
                                      " features have " + std::to_string(rows) + " rows.");
      }
    }
    nb::setattr(self, split.protected_field, values);
  }
  nb::setattr(self, "col", col);
  for (const SplitFields& split : kSplits) {
    self.attr(split.joined).attr("__setitem__")(protected_name, self.attr(split.protected_field));
  }
  for (const char* key : {"distances_train", "indices_train", "distances_valid", "indices_valid"}) {
    nb::setattr(self, key, a[key]);
  }

  const bool algorithmic = PyObject_IsTrue(a["is_algorithmic"].ptr()) == 1;
  nb::dict checksum;
  Uint128 overall = 0;
  const std::vector<std::pair<const char*, const char*>> feature_parts = {
      {"x_train", "_x_train"}, {"x_valid", "_x_valid"}, {"x_test", "_x_test"}};
  for (const auto& [key, field] : feature_parts) {
    const Uint128 value = algorithmic ? 0 : part_checksum(self.attr(field));
    overall += value;
    checksum[key] = nb::str(to_hex(value).c_str());
  }
  if (!algorithmic) {
    std::vector<std::pair<const char*, const char*>> parts = {
        {"y_train", "_y_train"}, {"protected_train", "_protected_train"}, {"y_valid", "_y_valid"},
        {"protected_valid", "_protected_valid"}, {"y_test", "_y_test"}, {"protected_test", "_protected_test"}};
    if (PyObject_IsTrue(self.attr("has_predictions").ptr()) == 1) {
      parts.push_back({"prediction_train", "_prediction_train"});
      parts.push_back({"prediction_valid", "_prediction_valid"});
      parts.push_back({"prediction_test", "_prediction_test"});
    }
    for (const auto& [key, field] : parts) {
      const Uint128 value = part_checksum(self.attr(field));
      overall += value;
      checksum[key] = nb::str(to_hex(value).c_str());
    }
  }
  nb::setattr(self, "_checksum", checksum);
  nb::setattr(self, "_overall_checksum", nb::str(to_hex(overall).c_str()));
  nb::list own_history = nb::list(history);
  nb::object name = a["name"];
  own_history.append(nb::make_tuple(self.attr("id"), name.is_none() ? nb::str("") : name, checksum));
  nb::setattr(self, "_history", own_history);
  nb::setattr(self, "_prediction_cache", nb::none());
}

nb::object bias_to_dataframe(nb::handle self) {
  nb::object frame = to_dataframe(self);
  frame.attr("__setitem__")(self.attr("protected_name"), protected_array(self));
  return frame.attr("convert_dtypes")();
}

nb::object bias_generate_data_profile(nb::handle self, nb::handle group_by) {
  nb::object profile = generate_data_profile(self, group_by);
  nb::object categorical =
      nb::module_::import_("pellar_navlet._native.core.datasets.dataprofile").attr("FeatureType").attr(
          "Categorical");
  profile.attr("add_feature_profile")(
      get_feature_profile(self, self.attr("protected_name"), stacked_protected(self), categorical, nb::none()));
  return profile;
}

nb::object bias_get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask) {
  if (!same(name, self.attr("protected_name"))) {
    nb::object mixin = nb::module_::import_("pellar_navlet._native.core.datasets.pandas.base_pandas_dataset")
                           .attr("BasePandasDatasetMixin");
    return mixin.attr("get_segment_data")(self, name, dataset_segment, mask);
  }
  nb::object rows;
  if (!is_empty_text(mask)) rows = self.attr("get_eval")(dataset_segment, mask).attr("to_numpy")("dtype"_a = "bool");
  for (const SplitFields& split : kSplits) {
    if (same(dataset_segment, segment_object(split.segment))) {
      nb::object values = self.attr(split.property);
      if (!rows.is_valid()) return values;
      return padded_protected(self, split)[rows];
    }
  }
  nb::object values = self.attr("protected");
  if (!rows.is_valid()) return values;
  // The stacked values repeat their split labels: the mask is applied by position.
  return stacked_protected(self)[rows];
}

bool bias_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature) {
  if (!same(self.attr("number_of_samples"), other_dataset.attr("number_of_samples"))) return false;
  if (same(afeature, self.attr("protected_name"))) {
    nb::object bias_dataset =
        nb::module_::import_("pellar_navlet._native.core.datasets.bias_dataset").attr("BiasDataset");
    if (!nb::isinstance(other_dataset, bias_dataset)) return false;
    return equal_columns(self.attr("protected"), other_dataset.attr("protected"));
  }
  if (!same(afeature, self.attr("target_name"))) {
    return equal_columns(self.attr("feature")(afeature), other_dataset.attr("feature")(afeature));
  }
  return equal_columns(self.attr("target"), other_dataset.attr("target"));
}

nb::object bias_check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                                 nb::handle ids) {
  nb::object names = self.attr("all_feature_names");
  nb::object protected_name = self.attr("protected_name");
  nb::object target_name = self.attr("target_name");
  for (nb::handle feature : {gt_feature, lt_feature}) {
    if (!common::py::sequence_contains(names, feature) && !same(feature, protected_name) &&
        !same(feature, target_name)) {
      throw common::InvalidArgument("Feature or target " + text_of(feature) + " does not exist.");
    }
  }
  nb::object work = self.attr("all_features")[list_of(names)];
  work.attr("__setitem__")(target_name, self.attr("target"));
  work.attr("__setitem__")(protected_name, protected_array(self));
  nb::list id_names = checked_ids(self, ids);
  nb::object order_index;
  if (id_names.size() > 0) {
    for (nb::handle id_name : id_names) {
      nb::object text = work[id_name].attr("astype")("str");
      order_index = order_index.is_valid() ? order_index + nb::str("-") + text : text;
    }
  } else {
    order_index = nb::module_::import_("builtins").attr("range")(nb::len(work));
  }
  work.attr("__setitem__")("order_index", order_index);
  // Rows in the form the data-issues step reads: the order index also stands under
  // `order_violation_id`.
  work.attr("__setitem__")("order_violation_id", work["order_index"]);
  const Mask violations = ordering_violations(work, lt_feature, gt_feature);
  nb::list selected;
  selected.append(nb::str("order_violation_id"));
  selected.append(lt_feature);
  selected.append(gt_feature);
  selected.append(nb::str("order_index"));
  return work.attr("loc")[nb::make_tuple(mask_to_numpy(violations), selected)].attr("iterrows")();
}

nb::object get_protected_metric_calculation_params(nb::handle self, nb::handle mask) {
  nb::object values = self.attr("protected_validation");
  if (!is_empty_text(mask)) {
    nb::object rows = query_eval(self.attr("_x_valid"), mask);
    values = padded_part(values, static_cast<std::int64_t>(nb::len(rows)))[rows];
  }
  return values.attr("reset_index")("drop"_a = true);
}

nb::object bias_filter(nb::handle self, nb::handle condition, nb::handle dataset_segment) {
  const bool all = same(dataset_segment, segment_object(DatasetSegment::ALL));
  nb::dict arguments;
  for (const SplitFields& split : kSplits) {
    if (all || same(dataset_segment, segment_object(split.segment))) {
      nb::object rows = condition_rows(self, split.joined, condition, true);
      arguments[split.x_key] = self.attr(split.features)[rows];
      arguments[split.y_key] = part_rows(self.attr(split.target), rows);
      arguments[split.protected_key] = part_rows(self.attr(split.protected_field), rows);
    } else {
      arguments[split.x_key] = nb::none();
      arguments[split.y_key] = nb::none();
      arguments[split.protected_key] = nb::none();
    }
  }
  nb::dict col;
  col["features_col"] = list_of(self.attr("all_feature_names"));
  col["cat_col"] = list_of(self.attr("categorical_features"));
  col["cont_col"] = list_of(self.attr("continuous_features"));
  arguments["col"] = col;
  arguments["date_features"] = list_of(self.attr("date_feature_names"));
  arguments["id_features"] = list_of(self.attr("id_feature_names"));
  arguments["history"] = self.attr("history");
  arguments["name"] = common::py::to_str(self.attr("name")) + nb::str("|") + common::py::to_str(condition);
  arguments["protected_name"] = self.attr("protected_name");
  arguments["target_name"] = self.attr("target_name");
  arguments["target_categorical"] = self.attr("target_categorical");
  arguments["is_algorithmic"] = nb::bool_(true);
  return nb::module_::import_(kBiasModule).attr("BiasPandasDataset")(**arguments);
}

void bias_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name,
                            nb::handle condition) {
  nb::object rows = nb::borrow(predictions);
  if (!is_empty_text(condition)) rows = predictions[query_eval(predictions, condition)];
  nb::object cache = self.attr("_prediction_cache");
  if (cache.is_none()) {
    cache = nb::module_::import_(kBiasModule)
                .attr("BiasPandasPredictionCache")(rows, self.attr("target_name"), self.attr("protected_name"),
                                                    prediction_name);
    nb::setattr(self, "_prediction_cache", cache);
    cache.attr("set_eval_cache")(self.attr("_eval_cache")[segment_object(DatasetSegment::VALIDATION)]);
  } else {
    cache.attr("set_cache")(rows, self.attr("target_name"), self.attr("protected_name"), prediction_name);
  }
  set_aligned(cache, is_empty_text(condition) &&
                         nb::len(rows) == nb::cast<std::size_t>(self.attr("number_of_validation_samples")));
}

template <typename Function, typename... Extra>
void method(nb::dict members, const char* name, Function function, const Extra&... extra) {
  members[name] = nb::cpp_function(function, nb::is_method(), nb::name(name), extra...);
}

}  // namespace

nb::object stacked_protected(nb::handle self) {
  nb::list parts;
  nb::list kept;
  for (const SplitFields& split : kSplits) {
    nb::object part = padded_protected(self, split);
    parts.append(part);
    if (nb::len(part) > 0) kept.append(part);
  }
  return pandas().attr("concat")(kept.size() > 0 ? kept : parts);
}

nb::object build_bias_class(nb::handle mixin) {
  nb::dict m;
  m["__module__"] = kBiasPublic;
  m["__init__"] = nb::cpp_function(&bias_init, nb::is_method(), nb::name("__init__"));
  for (const char* property : {"protected_name", "protected_training", "protected_validation", "protected_testing"}) {
    const std::string field = std::string("_") + (std::string(property) == "protected_name" ? "protected_name"
                                                  : std::string(property) == "protected_training"
                                                      ? "protected_train"
                                                  : std::string(property) == "protected_validation"
                                                      ? "protected_valid"
                                                      : "protected_test");
    m[property] = make_property(
        nb::cpp_function([field](nb::handle self) -> nb::object { return self.attr(field.c_str()); }, nb::name(property)));
  }
  m["protected"] = make_property(nb::cpp_function(&stacked_protected, nb::name("protected")));
  method(m, "get_dataset_history", &get_dataset_history);
  method(m, "get_dataset_checksum", &get_dataset_checksum);
  method(m, "to_dataframe", &bias_to_dataframe);
  method(m, "generate_data_profile", &bias_generate_data_profile, "group_by"_a.none() = nb::none());
  m["get_segment_data"] = common::py::cached_module("functools").attr("lru_cache")("maxsize"_a = 128)(
      nb::cpp_function(&bias_get_segment_data, nb::is_method(), nb::name("get_segment_data"), "name"_a,
                       "dataset_segment"_a = default_value(Default::kSegmentAll), "mask"_a = ""));
  method(m, "compare_feature", &bias_compare_feature, "other_dataset"_a, "afeature"_a);
  method(m, "check_column_ordering_violations", &bias_check_column_ordering_violations, "gt_feature"_a,
         "lt_feature"_a, "ids"_a.none() = nb::none());
  method(m, "get_protected_metric_calculation_params", &get_protected_metric_calculation_params, "mask"_a = "");
  method(m, "filter", &bias_filter, "condition"_a.none(), "dataset_segment"_a = default_value(Default::kSegmentAll));
  method(m, "cache_predictions", &bias_cache_predictions, "predictions"_a, "prediction_name"_a.none(),
         "condition"_a = "");
  method(m, "get_predictions_cache", &get_predictions_cache);
  nb::handle pd = pandas();
  nb::object bias_dataset = nb::module_::import_("pellar_navlet._native.core.datasets.bias_dataset")
                                .attr("BiasDataset")[nb::make_tuple(pd.attr("DataFrame"), pd.attr("Series"))];
  nb::object fill = nb::cpp_function([m](nb::dict ns) { ns.update(m); });
  return common::py::cached_module("types").attr("new_class")("BiasPandasDataset", nb::make_tuple(mixin, bias_dataset),
                                                              nb::dict(), fill);
}

}  // namespace pellar::core::datasets::py
