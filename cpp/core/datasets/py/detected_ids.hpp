#pragma once

#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/dataset_builders.hpp"

namespace pellar::core::datasets::py {

/// The id features a frame factory hands to the builder: the caller's list when it names one
/// (an empty list included), otherwise the feature columns of `features` whose values identify
/// the rows, in column order, leaving out the columns the caller named as categorical,
/// continuous or date features and the kept (protected) column. Detected ids are announced
/// with a warning on the logger of the builder module of `cls` (simple or bias).
nb::list id_features_for(nb::handle cls, nb::handle features, const FactoryOptions& options);
/// The same, for a frame whose columns are already read as series (`columns`).
nb::list id_features_for(nb::handle cls, nb::handle features, const std::vector<nb::object>& columns,
                         const FactoryOptions& options);

/// Whether the values of `column` (a series) identify its rows, as the identifier detectors
/// judge them: the builder takes such a column, when the caller names no ids, as an id column
/// rather than a feature. Only integer and text-like columns can: numbers with a fraction,
/// truth values, dates and durations never do.
bool identifies_rows(nb::handle column);

/// `categorical` without the names of `ids`, in its own order.
nb::list without_names(nb::handle categorical, nb::handle ids);

}  // namespace pellar::core::datasets::py
