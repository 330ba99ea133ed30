#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The data-profile records: `FeatureDataProfile` (immutable; equal and hashed by feature
// name and condition; refuses an empty name) and `DataProfile` (a dataset's name, kind,
// checksum and feature profiles; refuses a second profile of a column and condition).

/// Makes `FeatureDataProfile` for the module `module`; `feature_type` is the `FeatureType` enum.
nb::object make_feature_data_profile_class(const char* module, nb::handle feature_type);

/// Makes `DataProfile` for the module `module`; `dataset_type` is the `DatasetType` enum.
nb::object make_data_profile_class(const char* module, nb::handle dataset_type);

}  // namespace pellar::core::datasets::py
