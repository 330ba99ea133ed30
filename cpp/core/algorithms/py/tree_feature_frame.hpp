#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// The frame a segment tree searches for a pandas dataset's stacked features, made straight
// from the dataset's native table when every feature is a float64 column.

/// A frame equal to `pandas.DataFrame(dataset.features, columns=dataset.feature_names)` held
/// as one float64 block (each column contiguous, which the trees read in place), gathered
/// from the dataset's table without making `dataset.features`; an invalid object when the
/// features are not all float64 columns of the table, the stacked features are already made,
/// or a Python subclass replaces how the dataset answers its features.
nb::object float64_feature_frame(nb::handle dataset);

}  // namespace pellar::core::algorithms::py
