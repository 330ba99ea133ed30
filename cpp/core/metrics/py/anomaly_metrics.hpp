#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The anomaly family's three built-in scores. Each looks up a backend's handler for the
// exact type of `data` under its own name, else scores a pandas Series natively.

nb::object zscore(nb::handle data, nb::kwargs kwargs);
nb::object mad(nb::handle data, nb::kwargs kwargs);
nb::object iqr(nb::handle data, nb::kwargs kwargs);

}  // namespace pellar::core::metrics::py
