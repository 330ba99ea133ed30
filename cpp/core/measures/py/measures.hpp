#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::measures::py {

// The correlation measures, their registry and the registration operation.

/// `correlation_measure(custom_measure_callable)`: wraps and registers the function.
nb::object correlation_measure(nb::object custom_measure_callable);

/// `association(contingency_table)`: Cramér's V of a two-dimensional table of counts.
double association(nb::handle contingency_table);

/// Fills `module` (the native `measures`): the record, `MeasureCallback`, the registry and
/// the six built-in measures in registry order.
void install_correlation_measures(nb::module_& module);

}  // namespace pellar::core::measures::py
