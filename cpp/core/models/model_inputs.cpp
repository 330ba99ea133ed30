/*
 * Finds the feature that kept a numbers-only estimator from training and words the refusal. The
 * search yields a position and the kind of values held; the caller turns the position into a
 * feature name and passes it with that kind to the message function.
 */
#include "core/models/model_inputs.hpp"

#include "common/str_cat.hpp"

namespace pellar::core::models {

std::optional<UnfittableColumn> first_unfittable_column(const datasets::Table& features) {
  std::optional<UnfittableColumn> dates;
  for (std::size_t c = 0; c < features.size(); ++c) {
    const datasets::TableColumn& column = features.column(c);
    // A date column is only remembered, as a later column of texts or objects takes precedence:
    // dates at 0 and texts at 2 report column 2.
    if (column.type() == datasets::ColumnType::kDateTime && !dates)
      dates = UnfittableColumn{c, UnfittableValues::kDates};
    if (column.type() != datasets::ColumnType::kCategorical) continue;
    // Categories of numbers are read as their numbers; any other entries are not.
    switch (column.coded_values()) {
      case datasets::CodedValues::kNumbers:
        // Leaves only the switch; the scan goes on with the next column.
        break;
      case datasets::CodedValues::kTexts:
        return UnfittableColumn{c, UnfittableValues::kTexts};
      case datasets::CodedValues::kOther:
        return UnfittableColumn{c, UnfittableValues::kObjects};
    }
  }
  return dates;
}

std::string unfittable_feature_message(std::string_view model_name, std::string_view feature, UnfittableValues values) {
  // The last wording is the fallback, so a new UnfittableValues enumerator would silently get it.
  const char* held = values == UnfittableValues::kTexts   ? "texts"
                     : values == UnfittableValues::kDates ? "dates"
                                                          : "values that are no numbers";
  return common::str_cat("The default model ", model_name, " is trained on numbers only, and the feature \"", feature,
                         "\" holds ", held,
                         ": encode it first, or give a model that encodes it (for example a scikit-learn "
                         "pipeline with an encoder for that column).");
}

}  // namespace pellar::core::models
