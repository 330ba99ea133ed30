#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::db::py {

// The test-log storage contract, an abstract class of Python's `abc`: `store` and `get`
// are abstract, so only a class that supplies both can be instantiated, and Python
// subclasses implement it like any ABC.

/// Makes the class for the public module path `module`.
nb::object make_storage_test_logs(const char* module);

}  // namespace pellar::engine::interfaces::db::py
