#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Parts of the package that a user may replace in their public module (a class, a
// function, a registry), read at call time without importing the package's own modules:
// the public module's attribute once that module is loaded (a replacement needs it
// loaded), else the native object that the module re-exports (from the native module of the
// same path or the native package above it).

/// The part `name` of the public module `module` as described above; unset when the public
/// module is not loaded and its native mirror does not hold `name` either.
nb::object loaded_part(const std::string& module, const char* name);

/// `loaded_part`, else the attribute of the public module imported (errors as `import`
/// and `getattr` raise them).
nb::object public_part(const char* module, const char* name);

}  // namespace pellar::common::py
