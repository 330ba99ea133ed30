#pragma once

#include <string>
#include <vector>

#include "bindings/nb_common.hpp"

namespace pellar::bindings {

// Parameters that stay Python objects, read by the library's own conversion rules (so a
// call behaves as before), while the signature and the stubs name the type a caller
// passes: `name: str`, `threshold: float | None` (with `.none()`), and so on.
using TextArg = nb::typed<nb::handle, std::string>;
using FloatArg = nb::typed<nb::handle, double>;
using IntArg = nb::typed<nb::handle, long long>;
using BoolArg = nb::typed<nb::handle, bool>;
using NamesArg = nb::typed<nb::handle, std::vector<std::string>>;

}  // namespace pellar::bindings
