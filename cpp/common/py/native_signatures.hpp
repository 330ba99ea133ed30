#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// Gives nanobind's function, method and bound-method types a `__signature__`, built from
/// the parameters nanobind records for each function, so that `inspect.signature` (and with
/// it `help`, IDEs and classes through their `__init__`) answers for native callables.
/// `scope` receives the small private type that shows a default written as text.
void install_native_signatures(nb::module_& scope);

/// Whether `value` is a function or method nanobind made for this module (known once
/// `install_native_signatures` ran).
bool is_native_function(nb::handle value);

}  // namespace pellar::common::py
