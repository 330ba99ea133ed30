#pragma once

#include <array>
#include <cstdint>

#include "engine/entities/text_enum.hpp"

namespace pellar::engine::entities::test_config {

/// The family a test definition belongs to; the recommenders and the ranking read it.
enum class Category {
  kGeneral,
  kGreatExpectations,
  kDataPatterns,
  kDistributionDifferences,
  kMixedDatatypes,
  kAnomalyDetection,
  kUnivariate,
  kModel,
  kCategoricalData,
};
inline constexpr std::array<TextEnumMember, 9> kCategoryMembers{{
    {"GENERAL", "general"},
    {"GREAT_EXPECTATIONS", "great_expectations"},
    {"DATA_PATTERNS", "data_patterns"},
    {"DISTRIBUTION_DIFFERENCES", "distribution_differences"},
    {"MIXED_DATATYPES", "mixed_datatypes"},
    {"ANOMALY_DETECTION", "anomaly_detection"},
    {"UNIVARIATE", "univariate"},
    {"MODEL", "model"},
    {"CATEGORICAL_DATA", "categorical_data"},
}};

/// The kind of feature a test applies to.
enum class FeatureType { kCategorical, kNumerical, kDatetime };
inline constexpr std::array<TextEnumMember, 3> kFeatureTypeMembers{{
    {"CATEGORICAL", "categorical"},
    {"NUMERICAL", "numerical"},
    {"DATETIME", "datetime"},
}};

/// Preconditions that a recommender checks against a scanned data state.
struct TestCondition {
  std::int64_t number_of_datasets_required = 0;
  std::int64_t number_of_models_required = 0;
  std::int64_t minimum_number_of_dataset_features = 0;
  std::int64_t minimum_number_of_dataset_id_features = 0;
  bool requires_parents = false;

  bool operator==(const TestCondition&) const = default;
};

/// The place of a test in the daemon's recommendation list, lowest first.
/// `has_train_validation_dataset` is asked only for general tests that need no model.
template <typename HasTrainValidation>
int test_rank(Category category, std::int64_t number_of_models_required, HasTrainValidation has_train_validation) {
  if (category == Category::kModel) return 1;
  if (category != Category::kGeneral) return 4;
  if (number_of_models_required > 0) return 2;
  return has_train_validation() ? 3 : 4;
}

}  // namespace pellar::engine::entities::test_config
