#pragma once

namespace pellar::core::pipelines::data_checks {

// Which checks a comparison of two datasets runs on one feature: the categories a base
// dataset has and the comparison lacks (and the reverse) for a categorical feature, the range
// of a continuous one, and whether its values are the same in both.

/// How a feature stands in the comparison: held by the comparison dataset, categorical and
/// continuous as the comparison reads the kinds (in both datasets, or in the lists a caller gave).
struct FeatureStanding {
  bool in_comparison = false;
  bool categorical = false;
  bool continuous = false;
};

/// Which optional checks the caller's feature filters let through for the feature (no
/// filter lets every feature through).
struct CheckFilters {
  bool missing_values = true;
  bool unknown_values = true;
  bool range = true;
  bool identical = true;
};

/// The checks run on the feature.
struct FeatureChecks {
  bool missing_values = false;  // base categories absent from the comparison
  bool unknown_values = false;  // comparison categories absent from the base
  bool range = false;           // the comparison's minimum below the base's, its maximum above
  bool identical = false;       // the values equal, row by row

  /// Whether the feature's categories are read (once, for both category checks).
  bool reads_categories() const { return missing_values || unknown_values; }
};

FeatureChecks feature_checks(const FeatureStanding& standing, const CheckFilters& filters);

}  // namespace pellar::core::pipelines::data_checks
