#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/datasets/table.hpp"

namespace pellar::core::models {

// What the library's default estimators can be trained on: numbers, truth values and
// date-times, missing cells included. A column of texts (or of other objects) is none of
// these, and the estimator's own refusal names a value, not the column that holds it.

/// The first column of `features` that holds neither numbers nor date-times, if any: a
/// column of categories whose values are texts or other objects.
std::optional<std::size_t> first_unfittable_column(const datasets::Table& features);

/// The sentence the default model `model_name` gives when the feature `feature` (a column of
/// texts when `texts`, else of other objects) stops its training.
std::string unfittable_feature_message(std::string_view model_name, std::string_view feature, bool texts);

}  // namespace pellar::core::models
