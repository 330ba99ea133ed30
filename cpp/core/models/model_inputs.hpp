#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/datasets/table.hpp"

namespace pellar::core::models {

// What the library's default estimators are trained on: numbers and truth values, missing
// cells included. A column of texts, of other objects or of date-times is none of these, and
// the estimator's own refusal names a value or a type, not the column that holds it.

/// What a column that stops a default estimator's training holds.
enum class UnfittableValues { kTexts, kObjects, kDates };

struct UnfittableColumn {
  std::size_t column = 0;
  UnfittableValues values = UnfittableValues::kTexts;
};

/// The column of `features` that most likely stopped the training, if any: the first column
/// of categories whose values are texts or other objects, else the first of date-times.
std::optional<UnfittableColumn> first_unfittable_column(const datasets::Table& features);

/// The sentence the default model `model_name` gives when the feature `feature` stops its
/// training.
std::string unfittable_feature_message(std::string_view model_name, std::string_view feature, UnfittableValues values);

}  // namespace pellar::core::models
