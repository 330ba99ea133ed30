#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// The whole content of the file at `path` (any path-like), read through the host's `open`
/// in binary mode so that its errors are the host's own; the file is closed on every exit.
nb::bytes read_file_bytes(nb::handle path);

}  // namespace pellar::common::py
