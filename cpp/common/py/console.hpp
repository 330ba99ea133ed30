#pragma once

#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// Writes `text` and a line feed to the current `sys.stdout` in one write, without a flush,
/// so that a replaced stream receives the line and order matches Python's own prints.
void output(std::string_view text);

/// The same for a Python value, which must be a str.
void output_object(nb::handle text);

}  // namespace pellar::common::py
