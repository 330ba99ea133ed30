#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/condition.hpp"
#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets {

// Row masks of condition comparisons over native column views: one byte per row, 1 when
// the row satisfies the comparison. Comparisons follow NumPy: a NaN satisfies only "!=",
// integers compare with integers exactly, and with floats as doubles.

using Mask = std::vector<std::uint8_t>;

/// One value of a numeric column: exactly (integral kinds: signed, unsigned, boolean) or
/// as a double (every numeric kind).
__int128 integer_at(const ColumnView& column, std::int64_t row);
double number_at(const ColumnView& column, std::int64_t row);

/// Whether a column of this kind is compared natively (integers, unsigned, floats, booleans).
bool is_numeric_kind(StorageKind kind);

/// `column op literal` for each of `rows` rows of a numeric column and a numeric literal.
void compare_with_literal(const ColumnView& column, std::int64_t rows, CompareOp op, const Literal& literal,
                          std::span<std::uint8_t> mask);

/// `left op right` row by row, for two numeric columns.
void compare_columns(const ColumnView& left, const ColumnView& right, std::int64_t rows, CompareOp op,
                     std::span<std::uint8_t> mask);

/// The mask of factorised codes (int64, -1 for a missing value): `table[code]`, or
/// `missing` for -1.
void mask_from_codes(const ColumnView& codes, std::int64_t rows, std::span<const std::uint8_t> table,
                     std::uint8_t missing, std::span<std::uint8_t> mask);

/// mask &= other; mask |= other; mask = !mask.
void and_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other);
void or_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other);
void negate(std::span<std::uint8_t> mask);

/// The number of set rows.
std::int64_t count_set(std::span<const std::uint8_t> mask);

/// The positions of the set rows.
std::vector<std::int64_t> set_positions(std::span<const std::uint8_t> mask);

}  // namespace pellar::core::datasets
