#pragma once

#include <optional>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Questions a dataset answers about one numeric column read in place, without listing its
// values: its smallest or largest present value, and whether all its values are one.

/// The smallest (or, with `maximum`, the largest) present value of a float64 column, or
/// nothing when every value is missing (NaN). Of equal extremes the first in row order is
/// answered, so that a zero keeps the sign it has where it first appears.
std::optional<double> float_extreme(const TableColumn& column, bool maximum);

/// Whether a numeric column (float64, int64, widened unsigned or boolean) holds a single
/// distinct value: false without rows; for floats a missing value counts as one more value,
/// so a column of one present value and NaN is not identical, while one of NaN only is.
bool all_identical_numbers(const TableColumn& column);

}  // namespace pellar::core::datasets
