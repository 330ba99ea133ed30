#include "core/models/model_inputs.hpp"

#include "common/str_cat.hpp"

namespace pellar::core::models {

std::optional<std::size_t> first_unfittable_column(const datasets::Table& features) {
  for (std::size_t c = 0; c < features.size(); ++c) {
    const datasets::TableColumn& column = features.column(c);
    if (column.type() != datasets::ColumnType::kCategorical) continue;
    // Categories of numbers are read as their numbers; any other entries are not.
    if (column.coded_values() != datasets::CodedValues::kNumbers) return c;
  }
  return std::nullopt;
}

std::string unfittable_feature_message(std::string_view model_name, std::string_view feature, bool texts) {
  return common::str_cat("The default model ", model_name, " is trained on numbers only, and the feature \"", feature,
                         "\" holds ", texts ? "texts" : "values that are no numbers",
                         ": encode it first, or give a model that encodes it (for example a scikit-learn "
                         "pipeline with an encoder for that column).");
}

}  // namespace pellar::core::models
