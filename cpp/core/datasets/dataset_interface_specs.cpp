/*
 * Builds the declaration tables of the dataset interfaces, one function for each interface, and
 * answers whether a property may be set. Each call returns a new `InterfaceSpec` by value, so a
 * caller can change its copy without affecting another's. The entries are string literals, which
 * live as long as the program, so copied pointers stay valid. The initialisers are positional:
 * name, doc, properties, writable properties, operations. Swapping two lists would still compile,
 * as all three have one type.
 */
#include "core/datasets/dataset_interface_specs.hpp"

namespace pellar::core::datasets {

// Compares characters rather than pointers, because a `string_view` against a `const char*`
// compares content; case counts. It reads the writable list alone, so a read-only property and an
// undeclared name both give false.
bool InterfaceSpec::is_writable(std::string_view name) const {
  for (const char* writable : writable_properties) {
    if (name == writable) return true;
  }
  return false;
}

// The two writable names also stand in the property list. Keep them in both: `is_writable` looks
// at the second list, while a reader of `properties` sees only the first.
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

// The empty lists mean that this interface adds no member of its own; just its name and docstring
// differ.
InterfaceSpec simple_dataset_spec() { return {"SimpleDataset", "Abstract simple dataset class", {}, {}, {}}; }

// Lists just the members concerned with the protected feature; the general dataset members are not
// repeated here.
InterfaceSpec bias_dataset_spec() {
  return {"BiasDataset",
          "Abstract bias dataset class",
          {"protected_name", "protected_training", "protected_validation", "protected_testing", "protected"},
          {},
          {"get_protected_metric_calculation_params"}};
}

// The doc is null here, unlike in the other specs, so test it before making a string from it.
InterfaceSpec prediction_cache_spec() {
  return {"PredictionCache", nullptr, {}, {}, {"get_data", "get_target", "get_protected", "get_predicted"}};
}

// The backend property is spelled `backend` here and in the recommender spec, but `data_backend`
// in the abstract dataset spec; the names are not interchangeable.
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

// Declares `overall_checksum` without a separate `checksum`, and no operations.
InterfaceSpec timeseries_dataset_spec() {
  return {"AbstractTimeseriesDataset",
          "Abstract time series dataset class",
          {"data", "predictions", "overall_checksum", "id", "name"},
          {},
          {}};
}

}  // namespace pellar::core::datasets
