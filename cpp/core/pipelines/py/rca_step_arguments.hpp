#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The keyword arguments that the root-cause pipelines' constructors hand to their one
// step, named as the steps take them.

/// The drift step's arguments.
nb::dict drift_step_arguments(nb::object base, nb::object comparison, nb::object lower, nb::object upper,
                              nb::object lookup, nb::object ignore_upper, nb::object ignore_lower, nb::object encoders,
                              nb::object measures, nb::object granular);

/// The metric step's arguments.
nb::dict metric_step_arguments(nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper,
                               nb::object ignore_lower, nb::object encoders, nb::object filter, nb::object granular,
                               nb::object split_on);

}  // namespace pellar::core::pipelines::py
