#include <array>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/datasets/py/pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr const char* kSimpleDataset = "pellar_navlet._native.core.datasets.pandas.simple_pandas_dataset";

nb::handle pandas() { return common::py::cached_module("pandas"); }

nb::object empty_frame() { return pandas().attr("DataFrame")(); }

nb::object empty_series() { return pandas().attr("Series")("dtype"_a = "int64"); }

void builder_init(nb::handle self) {
  nb::setattr(self, "random_seed", nb::none());
  self.attr("reset")();
}

nb::object reset(nb::handle self) {
  nb::setattr(self, "feature_data", empty_frame());
  nb::setattr(self, "target_data", empty_series());
  nb::setattr(self, "prediction_data", nb::none());
  nb::setattr(self, "name", nb::str(""));
  nb::setattr(self, "training_data", empty_frame());
  nb::setattr(self, "validation_data", empty_frame());
  nb::setattr(self, "test_data", empty_frame());
  nb::setattr(self, "training_target", empty_series());
  nb::setattr(self, "validation_target", empty_series());
  nb::setattr(self, "test_target", empty_series());
  nb::setattr(self, "training_prediction", nb::none());
  nb::setattr(self, "validation_prediction", nb::none());
  nb::setattr(self, "test_prediction", nb::none());
  nb::setattr(self, "feature_names", nb::list());
  nb::setattr(self, "categorical_features", nb::list());
  nb::setattr(self, "continuous_features", nb::list());
  nb::setattr(self, "date_features", nb::list());
  nb::setattr(self, "id_features", nb::list());
  nb::setattr(self, "target_name", nb::str(""));
  nb::setattr(self, "prediction_name", nb::none());
  nb::setattr(self, "target_categorical", nb::bool_(true));
  nb::setattr(self, "prediction_categorical", nb::bool_(true));
  nb::setattr(self, "splits", nb::tuple());
  return nb::borrow(self);
}

struct PlainSetter {
  const char* name;
  const char* parameter;
  const char* field;
};

constexpr PlainSetter kPlainSetters[] = {
    {"add_name", "dataset_name", "name"},
    {"add_target_name", "target_name", "target_name"},
    {"add_prediction_name", "prediction_name", "prediction_name"},
    {"add_feature_names", "feature_names", "feature_names"},
    {"add_feature_training_data", "training_data", "training_data"},
    {"add_target_training_data", "target_training_data", "training_target"},
    {"add_prediction_training_data", "training_data", "training_prediction"},
    {"add_feature_validation_data", "validation_data", "validation_data"},
    {"add_target_validation_data", "target_validation_data", "validation_target"},
    {"add_prediction_validation_data", "validation_data", "validation_prediction"},
    {"add_feature_test_data", "test_data", "test_data"},
    {"add_target_test_data", "target_test_data", "test_target"},
    {"add_prediction_test_data", "test_data", "test_prediction"},
    {"add_feature_data", "feature_data", "feature_data"},
    {"add_target_data", "target_data", "target_data"},
    {"add_prediction_data", "prediction_data", "prediction_data"},
};

nb::object add_train_test_valid_splits(nb::handle self, nb::handle splits, nb::handle random_seed) {
  nb::list proportions = list_of(splits);
  nb::object total = nb::int_(0);
  for (nb::handle proportion : proportions) total = total + nb::borrow(proportion);
  nb::list stored;
  const int exact = PyObject_RichCompareBool(total.ptr(), nb::float_(1.0).ptr(), Py_EQ);
  if (exact < 0) throw nb::python_error();
  for (nb::handle proportion : proportions) {
    if (exact == 1) {
      stored.append(proportion);
    } else {
      nb::object quotient = nb::steal(PyNumber_TrueDivide(proportion.ptr(), total.ptr()));
      if (!quotient.is_valid()) throw nb::python_error();
      stored.append(quotient);
    }
  }
  nb::setattr(self, "splits", tuple_of(stored));
  nb::setattr(self, "random_seed", random_seed);
  return nb::borrow(self);
}

// The names of a kind setter's argument, as a plain list.
nb::list names_of(nb::handle names) {
  if (nb::isinstance(names, common::py::cached_module("numpy").attr("ndarray"))) return list_of(names.attr("tolist")());
  return list_of(names);
}

void check_names(nb::handle self, nb::handle names) {
  nb::object known = common::py::cached_module("builtins").attr("set")(self.attr("feature_names"));
  nb::list missing;
  for (nb::handle name : names) {
    if (!common::py::sequence_contains(known, name)) {
      known.attr("add")(name);
      missing.append(name);
    }
  }
  if (missing.size() > 0) {
    throw common::DatasetError("The features " + set_notation(missing) + " are not in the set");
  }
}

void replace_in_place(nb::handle list, nb::handle names) {
  list.attr("clear")();
  list.attr("extend")(names);
}

// Every feature name that is in none of `lists`, each once.
nb::list names_outside(nb::handle self, std::initializer_list<nb::handle> lists) {
  nb::object listed = common::py::cached_module("builtins").attr("set")();
  for (nb::handle list : lists) listed.attr("update")(list);
  nb::list outside;
  for (nb::handle name : self.attr("feature_names")) {
    if (!common::py::sequence_contains(listed, name)) {
      listed.attr("add")(name);
      outside.append(name);
    }
  }
  return outside;
}

nb::object set_kind(nb::handle self, nb::handle value, const char* field, bool distinct,
                    std::initializer_list<const char*> cleaned, const char* opposite) {
  nb::list names = names_of(value);
  check_names(self, names);
  if (distinct) names = list_of(common::py::cached_module("builtins").attr("dict").attr("fromkeys")(names));
  nb::object kind = self.attr(field);
  replace_in_place(kind, names);
  nb::list others;
  for (const char* other : cleaned) others.append(self.attr(other));
  ensure_mutual_exclusion(kind, others);
  if (opposite != nullptr) {
    nb::object id_features = self.attr("id_features");
    nb::object date_features = self.attr("date_features");
    replace_in_place(self.attr(opposite), names_outside(self, {kind, id_features, date_features}));
  }
  return nb::borrow(self);
}

nb::object set_flag(nb::handle self, const char* field, bool value) {
  nb::setattr(self, field, nb::bool_(value));
  return nb::borrow(self);
}

nb::object build(nb::handle self) {
  nb::object train = nb::list();
  nb::object valid = nb::list();
  nb::object test = nb::list();
  nb::object splits = self.attr("splits");
  nb::object feature_data = self.attr("feature_data");
  if (nb::len(splits) > 0 && nb::len(feature_data) > 0) {
    nb::tuple parts = split_dataset(feature_data, splits, self.attr("random_seed"));
    train = parts[0];
    valid = parts[1];
    test = parts[2];
  }
  bool any = nb::len(train) > 0 || nb::len(valid) > 0 || nb::len(test) > 0;
  for (const char* field : {"training_data", "validation_data", "test_data"}) {
    if (any) break;
    any = nb::len(nb::object(self.attr(field))) > 0;
  }
  if (!any) throw common::DatasetError("No training, test or validation data provided.");
  nb::dict arguments;
  if (nb::len(train) > 0 || nb::len(valid) > 0 || nb::len(test) > 0) {
    nb::object rows[] = {positions_array(train), positions_array(valid), positions_array(test)};
    nb::object prediction_data = self.attr("prediction_data");
    const char* prediction_keys[] = {"prediction_train", "prediction_valid", "prediction_test"};
    for (int i = 0; i < 3; ++i) {
      arguments[prediction_keys[i]] =
          prediction_data.is_none() ? nb::none() : nb::object(prediction_data.attr("iloc")[rows[i]]);
    }
    nb::object target_data = self.attr("target_data");
    const char* feature_keys[] = {"x_train", "x_valid", "x_test"};
    const char* target_keys[] = {"y_train", "y_valid", "y_test"};
    for (int i = 0; i < 3; ++i) {
      arguments[feature_keys[i]] = feature_data.attr("iloc")[rows[i]];
      arguments[target_keys[i]] = target_data.attr("iloc")[rows[i]];
    }
  } else {
    const std::pair<const char*, const char*> fields[] = {
        {"x_train", "training_data"},     {"y_train", "training_target"},  {"prediction_train", "training_prediction"},
        {"x_valid", "validation_data"},   {"y_valid", "validation_target"}, {"prediction_valid", "validation_prediction"},
        {"x_test", "test_data"},          {"y_test", "test_target"},        {"prediction_test", "test_prediction"}};
    for (const auto& [key, field] : fields) arguments[key] = self.attr(field);
  }
  for (const char* field : {"feature_names", "categorical_features", "continuous_features", "id_features",
                            "date_features", "target_name", "prediction_name", "name", "target_categorical",
                            "prediction_categorical"}) {
    arguments[field] = self.attr(field);
  }
  return nb::module_::import_(kSimpleDataset).attr("SimplePandasDataset")(**arguments);
}

template <typename Function, typename... Extra>
void method(nb::dict members, const char* name, Function function, const Extra&... extra) {
  members[name] = nb::cpp_function(function, nb::is_method(), nb::name(name), extra...);
}

}  // namespace

nb::object positions_array(nb::handle positions) {
  nb::handle numpy = common::py::cached_module("numpy");
  return numpy.attr("asarray")(positions, "dtype"_a = numpy.attr("intp"));
}

std::string printed_labels(nb::handle labels) {
  std::string text = "[";
  bool first = true;
  for (nb::handle label : labels) {
    if (!first) text += ", ";
    first = false;
    const std::string plain = nb::cast<std::string>(common::py::to_str(label));
    text += nb::isinstance<nb::str>(label) ? "'" + plain + "'" : plain;
  }
  return text + "]";
}

void refuse_mixed_types(nb::handle frame, const char* suffix) {
  nb::list mixed = detect_mixed_types(frame);
  if (mixed.size() > 0) {
    throw common::InvalidArgument("Columns " + printed_labels(mixed) + suffix +
                                  "contain mixed types.Please fix this before creating a pandas dataset.");
  }
}

nb::object make_simple_dataset_builder(const char* module) {
  nb::dict m;
  m["__module__"] = module;
  m["__doc__"] = "A builder for the SimpleDataset class";
  method(m, "__init__", &builder_init);
  method(m, "reset", &reset);
  for (const PlainSetter& setter : kPlainSetters) {
    const char* field = setter.field;
    m[setter.name] = nb::cpp_function(
        [field](nb::handle self, nb::handle value) {
          nb::setattr(self, field, value);
          return nb::borrow(self);
        },
        nb::is_method(), nb::name(setter.name), nb::arg(setter.parameter).none());
  }
  method(m, "add_train_test_valid_splits", &add_train_test_valid_splits,
         "train_valid_test_splits"_a = default_value(Default::kSplits622), "random_seed"_a.none() = 2);
  method(
      m, "add_continuous_features",
      [](nb::handle self, nb::handle names) {
        return set_kind(self, names, "continuous_features", true,
                        {"categorical_features", "id_features", "date_features"}, "categorical_features");
      },
      "continuous_features"_a);
  method(
      m, "add_categorical_features",
      [](nb::handle self, nb::handle names) {
        return set_kind(self, names, "categorical_features", false,
                        {"continuous_features", "id_features", "date_features"}, "continuous_features");
      },
      "categorical_features"_a);
  method(
      m, "add_id_features",
      [](nb::handle self, nb::handle names) {
        return set_kind(self, names, "id_features", false,
                        {"continuous_features", "categorical_features", "date_features"}, nullptr);
      },
      "id_features"_a);
  method(
      m, "add_date_features",
      [](nb::handle self, nb::handle names) {
        return set_kind(self, names, "date_features", false,
                        {"continuous_features", "categorical_features", "id_features"}, nullptr);
      },
      "date_features"_a);
  method(m, "set_categorical_target", [](nb::handle self) { return set_flag(self, "target_categorical", true); });
  method(m, "set_continuous_target", [](nb::handle self) { return set_flag(self, "target_categorical", false); });
  method(m, "set_categorical_prediction",
         [](nb::handle self) { return set_flag(self, "prediction_categorical", true); });
  method(m, "set_continuous_prediction",
         [](nb::handle self) { return set_flag(self, "prediction_categorical", false); });
  method(m, "build", &build);
  add_simple_factories(m);
  add_simple_entry_points(m);
  return common::py::cached_module("builtins").attr("type")("SimpleDatasetBuilder", nb::make_tuple(), m);
}

}  // namespace pellar::core::datasets::py
