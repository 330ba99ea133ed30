#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::common::sql::py {

/// The stored text "YYYY-MM-DD HH:MM:SS.ffffff" of a datetime (its zone, if any, is not
/// written); any other value is refused with a TypeError.
std::string storage_time_text(nb::handle value);

}  // namespace pellar::common::sql::py
