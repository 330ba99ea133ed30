#pragma once

#include <string_view>

#include "common/py/nb.hpp"
#include "core/measures/measure_registry.hpp"

namespace pellar::core::measures::py {

// The edge between the measure registry's rows and the Python measure objects: each row's
// object (the callable in `DRIFT_MEASURES`, `CONCEPT_DRIFT_MEASURES` or
// `CORRELATION_MEASURES` under the row's name) is kept when it is made, and a measure object
// a caller hands over is resolved to its row here, once, by identity. An object that is no
// row's (a user's measure, a replacement patched in) resolves to none and is called as it is.

/// Keeps `measure` as the object of the row `row` (the library's own measure of that name).
void keep_row_object(const MeasureRow& row, nb::handle measure);

/// The row whose object `measure` is; none for any other object.
const MeasureRow* measure_row(nb::handle measure);

/// The row of `measure` when it is a drift measure's; none otherwise.
const MeasureRow* drift_measure_row(nb::handle measure);

/// The library's own measure object of the row named `name`; InvalidArgument listing the
/// rows for a name no row has.
nb::object library_measure(std::string_view name);

/// Whether the row `row` has its Python object yet.
bool has_row_object(const MeasureRow& row);

/// Makes the Python object of the drift row `row` from its kernel: a measure of shares bins
/// its two samples first, one of samples takes them raw (both declare `expected_dist` and
/// `new_dist`). The object is appended to `DRIFT_MEASURES`, kept as the row's, and returned.
nb::object make_row_measure(const MeasureRow& row);

/// Adds the drift row `row` to the registry and makes its object (`make_row_measure`).
nb::object install_measure_row(MeasureRow row);

}  // namespace pellar::core::measures::py
