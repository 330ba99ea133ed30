#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The library's JSON encoders (for `json.dumps(..., cls=...)`): each writes a few kinds of
// value of its own and leaves every other value to the standard encoder, which refuses it.

/// The JSON-ready form of a value an encoder writes itself, or an unset object for any other.
using JsonValueWriter = nb::object (*)(nb::handle value);

/// An encoder class named `name` (with its public `module` and `doc`) whose `default(o)`
/// answers `writer(o)`. It has to derive from the Python class `json.JSONEncoder`, whose
/// encoding loop calls `default`, so it is made as a Python class around the native writer.
nb::object make_json_encoder(const char* name, const char* module, const char* doc, JsonValueWriter writer);

}  // namespace pellar::common::py
