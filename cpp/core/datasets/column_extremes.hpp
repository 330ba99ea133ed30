#pragma once

#include <optional>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Questions a dataset answers about numeric columns read in place, without listing their
// values: a column's smallest or largest present value, whether all its values are one,
// and whether two columns hold the same values.

/// The smallest (or, with `maximum`, the largest) present value of a float64 column, or
/// nothing when every value is missing (NaN). Of equal extremes the first in row order is
/// answered, so that a zero keeps the sign it has where it first appears.
std::optional<double> float_extreme(const TableColumn& column, bool maximum);

/// Whether a numeric column (float64, int64, widened unsigned or boolean) holds a single
/// distinct value: false without rows; for floats a missing value counts as one more value,
/// so a column of one present value and NaN is not identical, while one of NaN only is.
bool all_identical_numbers(const TableColumn& column);

/// Whether two numeric columns of one row count hold equal values row by row, a missing
/// value (NaN) equal to a missing one; values of different types compare as doubles.
bool equal_numbers(const TableColumn& left, const TableColumn& right);

/// Whether two columns of any types hold equal values row by row as Python's `==` finds them
/// (a missing value of either kind, None, NaN, NA or NaT, equal to a missing one): numbers,
/// truth values and the numbers of a coded column by value, texts by text, a text never
/// equal to a number, date-times (in nanoseconds) only beside date-times. Nothing where
/// Python's equality must decide: coded values of other kinds, a date-time beside another
/// type, and numbers a double does not hold exactly (beyond 2^53).
std::optional<bool> equal_values(const TableColumn& left, const TableColumn& right);

}  // namespace pellar::core::datasets
