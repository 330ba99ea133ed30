#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/algorithms/tree_columns.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::algorithms::trees {

// The columns of a segment tree's frame read from the frame's native table. A frame whose
// values share one numeric kind gives each column's numbers (float64 columns read in place);
// a frame of mixed kinds holds Python objects in every column, so each column is numbered
// by its distinct values in ascending order, as those objects compare.

/// The kind the frame's columns share as one array, from the column types of `table` and the
/// kind NumPy gives the whole frame (`array_kind`): integers that a double cannot hold
/// exactly (2^53 or beyond) keep the frame's values as Python integers.
ScalarKind frame_kind(const datasets::Table& table, ScalarKind array_kind);

/// Whether a column of the table reads as the tree's column (a number, boolean or date-time
/// column, or one of texts); any other column is numbered by its Python values.
bool reads_natively(const datasets::TableColumn& column, ScalarKind kind);

/// The rows where each code of a column numbered from its table column first appears, in
/// code order: the value of code k is the source's value at `first_rows[k]`.
struct CodedRows {
  std::vector<std::int64_t> first_rows;
};

/// Fills `column` from `source` (`reads_natively`) for a frame of kind `kind`: the numbers of
/// a numeric frame (a contiguous float64 column read in place, its buffer kept by the caller),
/// or else the codes of the distinct values in ascending order (texts by code points, and
/// the numbers of the rest as well). Date-times are their nanoseconds; a missing value is NaN
/// or code -1. Gives the first row of each code of a coded column.
CodedRows fill_column(const datasets::TableColumn& source, ScalarKind kind, TreeColumn& column);

/// The code of the text `text` in a coded column of texts, or nothing when no row holds it.
std::optional<std::int32_t> text_code(const datasets::TableColumn& source, const CodedRows& coded,
                                      std::string_view text);

/// The code of a number in a coded column of numbers, or nothing when no row holds it; an
/// integer column is matched exactly by `integer` when given.
std::optional<std::int32_t> number_code(const datasets::TableColumn& source, const CodedRows& coded, double number,
                                        std::optional<std::int64_t> integer = std::nullopt);

/// The number a table column's value at `row` has in the tree (date-times in nanoseconds).
double tree_number(const datasets::TableColumn& source, std::int64_t row);

/// Whether the values of `source` are integers read exactly as themselves (not as doubles).
bool exact_integers(const datasets::TableColumn& source);

}  // namespace pellar::core::algorithms::trees
