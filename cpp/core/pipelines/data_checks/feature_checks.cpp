#include "core/pipelines/data_checks/feature_checks.hpp"

namespace pellar::core::pipelines::data_checks {

FeatureChecks feature_checks(const FeatureStanding& standing, const CheckFilters& filters) {
  FeatureChecks checks;
  // A feature the comparison lacks is reported once, as a missing feature, and not checked.
  if (!standing.in_comparison) return checks;
  checks.missing_values = standing.categorical && filters.missing_values;
  checks.unknown_values = standing.categorical && filters.unknown_values;
  checks.range = standing.continuous && filters.range;
  checks.identical = filters.identical;
  return checks;
}

}  // namespace pellar::core::pipelines::data_checks
