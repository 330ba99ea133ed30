#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The parameters of an operation that a wrapper binds itself (filling left-out arguments
// from the configuration), read from the operation: for a function bound with nanobind,
// from its `nb::arg` declaration, so that the declaration is the only one.

/// `inspect.signature(function)`; a native function's without annotations (names, kinds and
/// defaults).
nb::object signature_of(nb::handle function);

/// `inspect.signature(function)` of a native function whose typed parameters and result
/// are part of what it declares: annotations kept, but for nanobind's `object` (any value),
/// which shows as none.
nb::object annotated_signature_of(nb::handle function);

}  // namespace pellar::common::py
