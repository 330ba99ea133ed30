#include "core/datasets/py/simple_pandas_dataset.hpp"

#include <array>
#include <cmath>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/frame_checksum.hpp"
#include "core/datasets/py/pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kSimpleModule = "pellar_navlet._native.core.datasets.pandas.simple_pandas_dataset";

const std::array<ParameterSpec, 21>& simple_parameters() {
  static const std::array<ParameterSpec, 21> parameters = [] {
    std::array<ParameterSpec, 21> table{};
    std::span<const ParameterSpec> base = base_parameters();
    for (std::size_t i = 0; i < base.size(); ++i) table[i] = base[i];
    table[20] = {"is_algorithmic", Default::kFalse};
    return table;
  }();
  return parameters;
}

bool same(nb::handle a, nb::handle b) {
  const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

bool is_empty_text(nb::handle text) { return nb::isinstance<nb::str>(text) && nb::len(text) == 0; }

}  // namespace

Uint128 part_checksum(nb::handle part) {
  if (nb::len(part) == 0) return 0;
  nb::object frame = nb::isinstance(part, common::py::cached_module("pandas").attr("Series"))
                         ? part.attr("to_frame")()
                         : nb::borrow(part);
  return named_frame_checksum_number(frame);
}

bool equal_columns(nb::handle left, nb::handle right) {
  const ColumnEntry a = ColumnStore::entry_of(left);
  const ColumnEntry b = ColumnStore::entry_of(right);
  if (a.rows != b.rows) return false;
  if (a.form == ColumnEntry::Form::kNumeric && b.form == ColumnEntry::Form::kNumeric) {
    nb::gil_scoped_release release;
    for (std::int64_t i = 0; i < a.rows; ++i) {
      const double x = number_at(a.view, i);
      const double y = number_at(b.view, i);
      if (x != y && !(std::isnan(x) && std::isnan(y))) return false;
    }
    return true;
  }
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object x = left.attr("to_numpy")();
  nb::object y = right.attr("to_numpy")();
  nb::object equal;
  try {
    equal = numpy.attr("equal")(x, y, "dtype"_a = nb::none());
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    return false;  // values of kinds that never compare equal
  }
  nb::object both_missing = pandas.attr("isna")(x).attr("__and__")(pandas.attr("isna")(y));
  nb::object agree = numpy.attr("logical_or")(numpy.attr("asarray")(equal, "dtype"_a = "bool"), both_missing);
  return nb::cast<bool>(numpy.attr("all")(agree));
}

nb::object condition_rows(nb::handle self, const char* frame_field, nb::handle condition, bool allow_or) {
  if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
  const auto tree = parse_condition_cached(nb::cast<std::string>(condition), {.allow_or = allow_or});
  return mask_to_numpy(evaluate_mask(column_store(self), self.attr(frame_field), *tree));
}

nb::object part_rows(nb::handle part, nb::handle rows) {
  if (nb::len(part) == 0) return nb::borrow(part);
  return part[rows];
}

void simple_init(nb::handle self, nb::args args, nb::kwargs kwargs) {
  const BoundArguments arguments = bind_arguments("__init__", simple_parameters(), args, kwargs);
  base_init(self, arguments);
  const bool algorithmic = PyObject_IsTrue(arguments["is_algorithmic"].ptr()) == 1;
  std::vector<std::pair<const char*, const char*>> parts = {
      {"x_train", "_x_train"}, {"x_valid", "_x_valid"}, {"x_test", "_x_test"},
      {"y_train", "_y_train"}, {"y_valid", "_y_valid"}, {"y_test", "_y_test"},
  };
  if (PyObject_IsTrue(self.attr("has_predictions").ptr()) == 1) {
    parts.push_back({"prediction_train", "_prediction_train"});
    parts.push_back({"prediction_valid", "_prediction_valid"});
    parts.push_back({"prediction_test", "_prediction_test"});
  }
  nb::dict checksum;
  Uint128 overall = 0;
  for (const auto& [key, field] : parts) {
    const Uint128 value = algorithmic ? 0 : part_checksum(self.attr(field));
    overall += value;
    checksum[key] = nb::str(to_hex(value).c_str());
  }
  nb::setattr(self, "_checksum", checksum);
  nb::setattr(self, "_overall_checksum", nb::str(to_hex(overall).c_str()));
  nb::setattr(self, "_prediction_cache", nb::none());
}

bool simple_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature) {
  if (!same(self.attr("number_of_samples"), other_dataset.attr("number_of_samples"))) return false;
  if (!same(afeature, self.attr("target_name"))) {
    return equal_columns(self.attr("feature")(afeature), other_dataset.attr("feature")(afeature));
  }
  return equal_columns(self.attr("target"), other_dataset.attr("target"));
}

nb::object simple_filter(nb::handle self, nb::handle condition, nb::handle dataset_segment) {
  struct Split {
    DatasetSegment segment;
    const char* joined;
    const char* features;
    const char* target;
    const char* x_key;
    const char* y_key;
  };
  static const Split splits[] = {
      {DatasetSegment::TRAINING, "_all_training", "_x_train", "_y_train", "x_train", "y_train"},
      {DatasetSegment::VALIDATION, "_all_validation", "_x_valid", "_y_valid", "x_valid", "y_valid"},
      {DatasetSegment::TESTING, "_all_testing", "_x_test", "_y_test", "x_test", "y_test"},
  };
  const bool all = same(dataset_segment, segment_object(DatasetSegment::ALL));
  nb::dict arguments;
  for (const Split& split : splits) {
    nb::object x = self.attr(split.features);
    nb::object y = self.attr(split.target);
    if (all || same(dataset_segment, segment_object(split.segment))) {
      nb::object rows = condition_rows(self, split.joined, condition, true);
      x = x[rows];
      y = part_rows(y, rows);
    }
    arguments[split.x_key] = x;
    arguments[split.y_key] = y;
  }
  arguments["feature_names"] = self.attr("all_feature_names");
  arguments["categorical_features"] = self.attr("categorical_features");
  arguments["continuous_features"] = self.attr("continuous_features");
  arguments["date_features"] = self.attr("date_feature_names");
  arguments["id_features"] = self.attr("id_feature_names");
  // The new dataset's history is its own list, so that appending to one leaves the other.
  arguments["history"] = list_of(self.attr("history"));
  arguments["name"] = common::py::to_str(self.attr("name")) + nb::str("|") + common::py::to_str(condition);
  arguments["target_name"] = self.attr("target_name");
  arguments["target_categorical"] = self.attr("target_categorical");
  arguments["is_algorithmic"] = nb::bool_(true);
  return nb::module_::import_(kSimpleModule).attr("SimplePandasDataset")(**arguments);
}

void simple_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name,
                              nb::handle condition) {
  nb::object rows = nb::borrow(predictions);
  if (!is_empty_text(condition)) {
    if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
    const auto tree = parse_condition_cached(nb::cast<std::string>(condition));
    ColumnStore store;
    rows = predictions[mask_to_numpy(evaluate_mask(store, predictions, *tree))];
  }
  nb::object cache = self.attr("_prediction_cache");
  if (cache.is_none()) {
    cache = nb::module_::import_(kSimpleModule)
                .attr("SimplePandasPredictionCache")(rows, self.attr("target_name"), prediction_name);
    nb::setattr(self, "_prediction_cache", cache);
    cache.attr("set_eval_cache")(self.attr("_eval_cache")[segment_object(DatasetSegment::VALIDATION)]);
  } else {
    cache.attr("set_cache")(rows, self.attr("target_name"), prediction_name);
  }
  set_aligned(cache, is_empty_text(condition) &&
                         nb::len(rows) == nb::cast<std::size_t>(self.attr("number_of_validation_samples")));
}

nb::object get_predictions_cache(nb::handle self) { return self.attr("_prediction_cache"); }

}  // namespace pellar::core::datasets::py
