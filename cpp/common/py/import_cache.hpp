#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Every import native code makes goes through here. Modules that hot paths reach again
// and again (sys, os, json, pandas ...) are imported once and kept until the extension
// module is torn down: `import_` goes through the import machinery on every call, this is
// one table lookup. Modules that may be swapped in `sys.modules` while the process runs
// (this package's own Python modules, optional libraries, the user's modules) are looked
// up each time instead.

/// The module named `name`, imported on first use and kept.
nb::module_ cached_module(const char* name);

/// The module named `name` as `sys.modules` holds it now (imported if needed); not kept.
nb::module_ import_module(const char* name);
nb::module_ import_module(const std::string& name);

/// Drops every cached module; called when the extension module is torn down.
void clear_import_cache() noexcept;

}  // namespace pellar::common::py
