#include "core/datasets/py/dataset_interfaces.hpp"

#include "common/py/import_cache.hpp"
#include "common/errors.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::core::datasets::py {

namespace {

bool is_instance_of_held(nb::handle value, const char* key) {
  const int answer = PyObject_IsInstance(value.ptr(), common::py::held_object(key).ptr());
  if (answer < 0) throw nb::python_error();
  return answer == 1;
}

}  // namespace

bool is_bias_dataset(nb::handle dataset) { return is_instance_of_held(dataset, kBiasDatasetKey); }

bool is_dataset(nb::handle dataset) { return is_instance_of_held(dataset, kAbstractDatasetKey); }

using namespace nb::literals;

nb::object AbstractMember::call(nb::args, nb::kwargs) const { throw common::NotSupported(name_ + " is abstract"); }

nb::object make_interface(const InterfaceSpec& spec, nb::tuple bases, const char* module) {
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::object property = builtins.attr("property");
  nb::dict members;
  members["__module__"] = module;
  if (spec.doc != nullptr) members["__doc__"] = spec.doc;
  for (const char* name : spec.properties) {
    bool writable = false;
    for (const char* writable_name : spec.writable_properties)
      writable = writable || std::string(name) == writable_name;
    nb::object getter = nb::cast(AbstractMember(name));
    members[name] = writable ? property(getter, nb::cast(AbstractMember(name))) : property(getter);
  }
  for (const char* name : spec.operations) members[name] = nb::cast(AbstractMember(name));
  nb::object fill = nb::cpp_function([members](nb::dict ns) { ns.update(members); });
  nb::dict keywords;
  keywords["metaclass"] = common::py::cached_module("abc").attr("ABCMeta");
  return common::py::cached_module("types").attr("new_class")(spec.name, bases, keywords, fill);
}

InterfaceSpec abstract_dataset_spec() {
  return {
      "AbstractDataset",
      "Abstract dataset class",
      {"data_backend",
       "overall_checksum",
       "checksum",
       "history",
       "id",
       "name",
       "number_of_features",
       "number_of_id_features",
       "number_of_date_features",
       "number_of_samples",
       "number_of_training_samples",
       "number_of_validation_samples",
       "number_of_testing_samples",
       "all_features",
       "features",
       "id_features",
       "date_features",
       "features_training",
       "id_features_training",
       "date_features_training",
       "target_training",
       "features_validation",
       "id_features_validation",
       "date_features_validation",
       "target_validation",
       "features_testing",
       "id_features_testing",
       "date_features_testing",
       "target_testing",
       "target",
       "prediction_name",
       "has_predictions",
       "prediction",
       "prediction_training",
       "prediction_validation",
       "prediction_testing",
       "target_categorical",
       "prediction_categorical",
       "categorical_features",
       "continuous_features",
       "target_name",
       "all_feature_names",
       "feature_names",
       "id_feature_names",
       "date_feature_names"},
      {"categorical_features", "continuous_features"},
      {"feature",
       "feature_training",
       "feature_validation",
       "feature_testing",
       "filter",
       "filter_count",
       "is_target_categorical",
       "is_numerical",
       "is_categorical_feature",
       "is_continuous_feature",
       "is_target_continuous",
       "is_id_feature",
       "is_date_feature",
       "get_restricted_features",
       "get_feature_profile",
       "generate_data_profile",
       "histogram",
       "get_feature_categories",
       "get_segment_data",
       "all_identical",
       "median",
       "mean",
       "quantiles",
       "feature_min",
       "feature_max",
       "feature_combined_std",
       "compare_feature",
       "check_column_ordering_violations",
       "check_duplicate_row_violations",
       "check_missing_ids",
       "get_metric_calculation_params",
       "cache_predictions",
       "get_predictions_cache"},
  };
}

InterfaceSpec simple_dataset_spec() { return {"SimpleDataset", "Abstract simple dataset class", {}, {}, {}}; }

InterfaceSpec bias_dataset_spec() {
  return {"BiasDataset",
          "Abstract bias dataset class",
          {"protected_name", "protected_training", "protected_validation", "protected_testing", "protected"},
          {},
          {"get_protected_metric_calculation_params"}};
}

InterfaceSpec prediction_cache_spec() {
  return {"PredictionCache", nullptr, {}, {}, {"get_data", "get_target", "get_protected", "get_predicted"}};
}

InterfaceSpec embeddings_dataset_spec() {
  return {"AbstractEmbeddingsDataset",
          "Abstract base class for embeddings datasets: items, each with one embedding vector.",
          {"backend", "checksum", "id", "name", "item_identifier", "items", "number_of_items", "embedding_values"},
          {},
          {"embedding_values_for"}};
}

InterfaceSpec recommender_dataset_spec() {
  return {"AbstractRecommenderDataset",
          "Abstract recommender dataset class: users, items, recommendation and engagement scores and item metadata.",
          {"backend", "overall_checksum", "checksum", "id", "name", "user_identifier", "item_identifier", "users",
           "items", "number_of_users", "item_metadata_dimensions", "number_of_items", "recommendation_scores",
           "engagement_scores", "item_metadata"},
          {},
          {"recommendation_scores_for", "engagement_scores_for", "item_metadata_for"}};
}

InterfaceSpec timeseries_dataset_spec() {
  return {"AbstractTimeseriesDataset",
          "Abstract time series dataset class",
          {"data", "predictions", "overall_checksum", "id", "name"},
          {},
          {}};
}

nb::tuple assign_feature_kind(nb::handle value, nb::handle stored_features, nb::handle restricted, nb::list id_list,
                              nb::list date_list) {
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::object set = builtins.attr("set");
  nb::object names = set(value);
  nb::object known = set(stored_features);
  known.attr("update")(restricted);
  nb::object unknown = names.attr("difference")(known);
  if (nb::len(unknown) > 0) {
    // Names are written as texts in quotes, whatever their type (NumPy texts included).
    std::string names = "{";
    for (nb::handle name : unknown) {
      if (names.size() > 1) names += ", ";
      names += "'" + nb::cast<std::string>(common::py::to_str(name)) + "'";
    }
    throw common::InvalidArgument("Feature(s) " + names + "} not in dataset features.");
  }
  names = names.attr("difference")(set(restricted));
  nb::list assigned = nb::list(names);
  nb::list complementary;
  nb::object excluded = set(id_list);
  excluded.attr("update")(date_list);
  excluded.attr("update")(names);
  for (nb::handle name : stored_features) {
    if (!common::py::sequence_contains(excluded, name)) {
      excluded.attr("add")(name);
      complementary.append(name);
    }
  }
  for (nb::list other : {id_list, date_list}) {
    for (nb::handle name : assigned) {
      if (common::py::sequence_contains(other, name)) other.attr("remove")(name);
    }
  }
  return nb::make_tuple(assigned, complementary);
}

}  // namespace pellar::core::datasets::py
