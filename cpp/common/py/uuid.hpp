#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// A new `uuid.UUID` of version 4, made without running the `uuid` module's Python code.
nb::object new_uuid4();

/// True when `value` is a `uuid.UUID` (or of a class derived from it).
bool is_uuid(nb::handle value);

}  // namespace pellar::common::py
