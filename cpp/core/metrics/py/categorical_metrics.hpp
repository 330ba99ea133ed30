#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The categorical-data family's built-in: categories of a comparison sample that the base
// sample lacks.

inline constexpr const char* kCategoricalModule = "pellar_navlet._native.core.metrics.categorical_data";

/// The number of categories of `comparison_dataset` that `dataset` lacks, both taken as
/// pandas' categorical conversion gives them (declared categories kept, missing values
/// never a category), as a Python int.
nb::object missing_categories(nb::handle dataset, nb::handle comparison_dataset);

}  // namespace pellar::core::metrics::py
