#pragma once

#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/snapshots/leakage_scans.hpp"

namespace pellar::core::pipelines::py {

// The columns a custom-measure leakage step reads natively: the categorical features' columns
// it counts the values of, and the rows where each feature and the reference both hold a value.

/// The table of the categorical features' columns when each counts its distinct values natively
/// as Python counts them (`objects[k]`: column k holds NumPy objects); nothing otherwise.
std::optional<datasets::py::FrameTable> counted_columns(const std::vector<nb::object>& columns,
                                                        const std::vector<char>& objects);

/// The complete pairs of each column of `features` with the reference values (a column of the
/// same rows); empty when the reference makes no column.
std::vector<snapshots::PairRows> reference_pairs(const datasets::Table& features, nb::handle reference_values);

/// The same from the arrays a step's `get_data` answers: the features (rows by columns) and
/// the reference; empty when they make no table.
std::vector<snapshots::PairRows> array_pairs(nb::handle features, nb::handle reference);

}  // namespace pellar::core::pipelines::py
