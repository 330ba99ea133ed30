#pragma once

#include "common/py/nb.hpp"
#include "common/uuid.hpp"

namespace pellar::common::py {

/// A new `uuid.UUID` of version 4, made without running the `uuid` module's Python code.
nb::object new_uuid4();

/// The `uuid.UUID` of 16 bytes (big-endian), as `uuid.UUID(bytes=...)` makes it.
nb::object uuid_of_bytes(const UuidBytes& bytes);

/// The `uuid.UUID` a text names (see `common::parse_uuid`); `ValueError` "badly formed
/// hexadecimal UUID string" for any other text, `TypeError` for a value that is no `str`.
nb::object uuid_of_text(nb::handle text);

/// True when `value` is a `uuid.UUID` (or of a class derived from it).
bool is_uuid(nb::handle value);

}  // namespace pellar::common::py
