#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// The Spark handler of the categorical-data family: each sample is a Spark frame whose first
// column holds its values; one Spark job answers the metric.

/// How many categories of the comparison sample the base sample lacks.
nb::object spark_missing_categories(nb::handle dataset, nb::handle comparison_dataset);

}  // namespace pellar::spark::metrics::py
