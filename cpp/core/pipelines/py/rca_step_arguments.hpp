#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/segment_search/drift_search_options.hpp"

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

/// Refuses a drift search that lacks its base or comparison dataset, naming its step.
void require_both_datasets(segment_search::RcaFamily family, nb::handle base, nb::handle comparison);

/// Refuses a further option of a drift step that neither the step, nor its trees, nor its
/// measures, nor the histogram handlers registered for what its trees measure take.
void refuse_unknown_drift_step_options(segment_search::RcaFamily family, const nb::kwargs& kwargs, nb::handle measures,
                                       nb::handle base, nb::handle comparison);

}  // namespace pellar::core::pipelines::py
