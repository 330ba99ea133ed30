#pragma once

#include "common/py/nb.hpp"

// What the data-issue pipeline's comparison step and its single-dataset row checks share.

namespace pellar::core::pipelines::py::data_issues {

/// Python's `sorted(values)`.
nb::list sorted(nb::handle values);

/// (nan, nan): the threshold of data issues, which have none.
nb::object nan_pair();

/// A new aggregate of the data issues named `name`.
nb::object new_aggregate(const char* name);

}  // namespace pellar::core::pipelines::py::data_issues
