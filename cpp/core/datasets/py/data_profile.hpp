#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The data-profile records: `FeatureDataProfile` (immutable; equal and hashed by feature
// name and condition; refuses an empty name) and `DataProfile` (a dataset's name, kind,
// checksum and feature profiles; refuses a second profile of a column and condition).

/// The keys under which the binder holds the two record classes (common/py/held_objects).
inline constexpr const char* kFeatureDataProfileKey = "datasets.FeatureDataProfile";
inline constexpr const char* kDataProfileKey = "datasets.DataProfile";

/// Makes `FeatureDataProfile` for the module `module`; `feature_type` is the `FeatureType` enum.
nb::object make_feature_data_profile_class(const char* module, nb::handle feature_type);

/// Makes `DataProfile` for the module `module`; `dataset_type` is the `DatasetType` enum.
nb::object make_data_profile_class(const char* module, nb::handle dataset_type);

/// The profile of one column from its values (a Series, or any sequence): the number of
/// distinct present values, the smallest and largest value of a continuous column, the
/// earliest and latest of a date column as nanoseconds since 1970, and the missing share,
/// taken over the dataset's samples, or over the group's rows when `condition` names a group.
nb::object feature_profile_from_values(nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                                       std::int64_t number_of_samples, nb::handle condition);

}  // namespace pellar::core::datasets::py
