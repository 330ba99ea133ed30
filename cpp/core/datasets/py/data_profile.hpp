#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/py/nb.hpp"
#include "core/datasets/column_profiles.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/dataset_kinds.hpp"

namespace pellar::core::datasets::py {

// The data-profile records: `FeatureDataProfile` (immutable; equal and hashed by feature
// name and condition; refuses an empty name) and `DataProfile` (a dataset's name, kind,
// checksum and feature profiles; refuses a second profile of a column and condition).

/// The keys under which the binder holds the two record classes (common/py/held_objects).
inline constexpr const char* kFeatureDataProfileKey = "datasets.FeatureDataProfile";
inline constexpr const char* kDataProfileKey = "datasets.DataProfile";

/// The profile of one column. The kind is a `FeatureType` member; the smallest and largest
/// values are floats, nanoseconds since 1970 for a date column, or None when a backend has
/// none, so they are held as given.
struct FeatureDataProfile {
  std::string feature;
  nb::object type;
  std::int64_t distinct_values = 0;
  nb::object minimum;
  nb::object maximum;
  std::int64_t missing_values = 0;
  double missing_values_percentage = 0.0;
  std::optional<std::string> condition;
  static constexpr auto members = std::tuple{&FeatureDataProfile::feature,
                                             &FeatureDataProfile::type,
                                             &FeatureDataProfile::distinct_values,
                                             &FeatureDataProfile::minimum,
                                             &FeatureDataProfile::maximum,
                                             &FeatureDataProfile::missing_values,
                                             &FeatureDataProfile::missing_values_percentage,
                                             &FeatureDataProfile::condition};
  static constexpr std::size_t required = 1;
  static void finish(FeatureDataProfile& profile);
};

/// A dataset's profile. The name is the dataset's (None for an unnamed Spark dataset), the
/// kind a `DatasetType` member, the feature profiles a list callers add to.
struct DataProfile {
  nb::object name;
  nb::object type;
  std::string hash;
  nb::object feature_profiles;
  static constexpr auto members =
      std::tuple{&DataProfile::name, &DataProfile::type, &DataProfile::hash, &DataProfile::feature_profiles};
  static constexpr std::size_t required = 1;
  static void finish(DataProfile& profile);
};

/// Binds `FeatureDataProfile` in `scope`, shown in `module`; `feature_type` is the `FeatureType` enum.
nb::object bind_feature_data_profile_class(nb::handle scope, const char* module, nb::handle feature_type);

/// Binds `DataProfile` in `scope`, shown in `module`; `dataset_type` is the `DatasetType` enum.
nb::object bind_data_profile_class(nb::handle scope, const char* module, nb::handle dataset_type);

/// The profile of one column from its values (a Series, or any sequence): the number of
/// distinct present values, the smallest and largest value of a continuous column, the
/// earliest and latest of a date column as nanoseconds since 1970, and the missing share,
/// taken over the dataset's samples, or over the group's rows when `condition` names a group.
nb::object feature_profile_from_values(nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                                       std::int64_t number_of_samples, nb::handle condition);

/// The profile kind of the feature `name`, asked of the dataset (whose class may answer
/// otherwise): categorical, continuous, an id, else a date.
FeatureType feature_kind(nb::handle dataset, nb::handle name);

/// The profile of one column from its native summary: the extremes only of a continuous
/// column, the missing share over `divisor` rows (0 without rows).
nb::object feature_profile_record(nb::handle afeature, nb::handle atype, const NumberSummary& summary,
                                  std::int64_t divisor, nb::handle condition);

/// The profile of a date column from its native summary: the earliest and latest instants
/// as nanoseconds since 1970 (NaN without a present value), the missing share over `divisor`.
nb::object date_profile_record(nb::handle afeature, nb::handle atype, const DateSummary& summary, std::int64_t divisor,
                               nb::handle condition);

}  // namespace pellar::core::datasets::py
