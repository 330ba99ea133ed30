#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// The features a segment tree searches for a pandas dataset, read from the dataset's native
// table in its stacked row order when every feature is a float64 column.

/// A frame of the dataset's feature names and float64 types with no rows, under which the
/// innermost `FrameConversionScope` now holds the conversion of the stacked features
/// (`pandas.DataFrame(dataset.features, columns=dataset.feature_names)`): each column is the
/// table's source column read in place through the stacked row order, so no frame of the rows
/// is made. A tree made over it in that scope searches every row; its `x` is made when first
/// read. An invalid object when no scope is open, the features are not all contiguous float64
/// columns of the table, the stacked features are already made, or a Python subclass replaces
/// how the dataset answers its features.
nb::object stacked_feature_frame(nb::handle dataset);

}  // namespace pellar::core::algorithms::py
