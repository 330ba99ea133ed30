#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// `__get__` of a callable native object that acts as a method: the object itself when
/// read from the class, else a method bound to `instance` (`types.MethodType`).
nb::object method_for(nb::handle descriptor, nb::handle instance);

}  // namespace pellar::common::py
