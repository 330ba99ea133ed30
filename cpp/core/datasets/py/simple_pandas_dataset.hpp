#pragma once

#include "common/py/nb.hpp"
#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets::py {

// `SimplePandasDataset`: the mixin's construction followed by the checksums of its
// parts, and the four members each concrete pandas kind supplies (feature comparison,
// filtering into a new dataset, prediction caching).

void simple_init(nb::handle self, nb::args args, nb::kwargs kwargs);
bool simple_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature);
nb::object simple_filter(nb::handle self, nb::handle condition, nb::handle dataset_segment);
void simple_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name,
                              nb::handle condition);
nb::object get_predictions_cache(nb::handle self);

// Shared with the bias kind.

/// The checksum of one stored part: 0 for a part without rows, else its rows and column
/// names (a series is taken as a one-column frame).
Uint128 part_checksum(nb::handle part);

/// Whether two columns hold equal values position by position (NaN equal to NaN).
bool equal_columns(nb::handle left, nb::handle right);

/// The mask of `condition` over the stored frame `frame_field` (evaluated anew, not cached).
nb::object condition_rows(nb::handle self, const char* frame_field, nb::handle condition, bool allow_or);

/// The rows of a part where `rows` holds; a part without rows stays as it is.
nb::object part_rows(nb::handle part, nb::handle rows);

}  // namespace pellar::core::datasets::py
