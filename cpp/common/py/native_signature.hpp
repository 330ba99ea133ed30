#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The parameters of a function bound with nanobind, as `inspect` describes them. nanobind
// keeps each overload's declaration (names, `*`, `/`, `*args`, `**kwargs`, defaults) in
// `__nb_signature__`; wrappers that bind a caller's arguments themselves read it here, so
// that the declaration given with `nb::arg` is the only one.

/// An `inspect.Signature` of the first overload of `function`: names, kinds and defaults
/// (no annotations). Any other callable: `inspect.signature(function)`.
nb::object signature_of(nb::handle function);

}  // namespace pellar::common::py
