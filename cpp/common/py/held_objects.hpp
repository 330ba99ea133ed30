#pragma once

#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Objects the extension makes while it binds (the built-in measures and metrics, interfaces
// made at run time) that native code needs again, held by name so that it reaches them
// directly instead of looking them up in the package's modules. They are released when the
// interpreter exits, before the extension's objects are torn down.

/// Holds `value` under `key` (replacing an earlier one).
void hold_object(std::string_view key, nb::handle value);

/// The object held under `key`; RuntimeError when the binder held none.
nb::object held_object(std::string_view key);

/// The object held under `key`, or an invalid object when none is.
nb::object find_held_object(std::string_view key);

/// Drops every held object.
void release_held_objects() noexcept;

}  // namespace pellar::common::py
