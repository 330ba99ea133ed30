#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// `value` as it becomes JSON text: every floating-point NaN or infinity inside dicts,
/// lists and tuples becomes None (JSON null). Containers are copied only along the paths
/// that hold such a number; otherwise `value` itself is answered.
nb::object json_ready(nb::handle value);

}  // namespace pellar::common::py
