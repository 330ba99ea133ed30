#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Modules that hot paths reach again and again (sys, os, json ...), imported once and
// kept until the extension module is torn down. `import_` goes through the import
// machinery on every call; this is one table lookup.

/// The module named `name` (a string literal), imported on first use.
nb::handle cached_module(const char* name);

/// Drops every cached module; called when the extension module is torn down.
void clear_import_cache() noexcept;

}  // namespace pellar::common::py
