#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// JSON text to and from Python values with the results of the standard `json` module's
// `loads` and `dumps` (default arguments), without going through that module: code that
// runs in the process (a scanned script) may rebind its functions, and the daemon's
// channel must keep speaking JSON whatever it does.

/// The value of one JSON document given as UTF-8 bytes, as `json.loads` gives it: NaN and
/// Infinity literals are read, lone surrogate escapes are kept, and a malformed document
/// raises `json.JSONDecodeError` with the module's own message. Nesting deeper than
/// `max_depth` raises `ValueError`.
nb::object json_loads(std::string_view document, std::size_t max_depth = 1000);

/// The JSON text of `value`, byte for byte what `json.dumps(value)` writes: ", " and ": "
/// separators, ASCII with \u escapes, NaN and Infinity as such, `TypeError` for a value
/// with no JSON form and `ValueError` for a circular reference.
std::string json_dumps(nb::handle value);

/// Looks up the decode-error class while the `json` package is still the host's own.
void capture_json_error_type();

}  // namespace pellar::common::py
