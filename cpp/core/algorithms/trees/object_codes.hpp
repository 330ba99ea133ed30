#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// The dictionary encoding of a column of objects for the segment trees: each row's value is
// first numbered by first appearance, the distinct values are put in ascending order, and
// the column's codes (and its numbers, when every value is one) follow that order.

/// The order that sorts `texts` by code points (UTF-8 bytes).
std::vector<std::size_t> text_order(std::span<const std::string> texts);

/// The order that sorts `numbers` ascending, equal numbers kept in their order.
std::vector<std::size_t> number_order(std::span<const double> numbers);

/// Fills `column` from `raw` (each row's first-appearance number, -1 missing) and `order`
/// (the first-appearance numbers of the distinct values, ascending by value): its codes
/// follow `order`; when `numbers` (the distinct values' numbers, by first appearance) is
/// given, the column is numeric too, with NaN for missing rows.
void encode_in_order(std::span<const std::int32_t> raw, std::span<const std::size_t> order,
                     const std::vector<double>* numbers, TreeColumn& column);

/// The element kind of an array from NumPy's dtype kind letter and item size.
ScalarKind scalar_kind(const std::string& kind, std::int64_t item_size);

/// Fills `columns` (one per column, already sized) with the numbers of a column-major
/// buffer of `rows` rows per column: copied, or read in place when `in_place` (the caller
/// then keeps the buffer alive while any tree reads the columns).
void fill_numeric_columns(const double* data, std::int64_t rows, std::span<TreeColumn> columns, bool in_place = false);

}  // namespace pellar::core::algorithms::trees
