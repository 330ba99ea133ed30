#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// `BiasPandasDataset`: a pandas dataset with one protected-attribute series per split,
// the column kinds it was built from, checksums over the protected parts and a history
// entry of its own. Its members replace those of the mixin in which the protected
// attribute takes part.

/// Assembles the class on top of the mixin (called by the class assembly).
nb::object build_bias_class(nb::handle mixin);

/// The protected values of all rows, training first, each split padded with missing
/// values to its row count and keeping its own labels.
nb::object stacked_protected(nb::handle self);

}  // namespace pellar::core::datasets::py
