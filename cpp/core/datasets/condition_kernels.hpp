#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/datasets/condition.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Row masks of condition comparisons over table columns: one byte per row, 1 when the row
// satisfies the comparison. A comparison with a missing cell (NaN, NaT, a flagged cell, a
// missing category) is unknown whatever its operator, as in SQL: such a row satisfies
// neither "==" nor "!=", nor the negation of either. Integers compare with integers
// exactly, and with floats as doubles.

using Mask = std::vector<std::uint8_t>;

/// One value of a numeric column: exactly (int64, a widened unsigned 64-bit value as
/// unsigned, booleans 0/1) or as a double (every numeric type).
__int128 integer_at(const TableColumn& column, std::int64_t row);
double number_at(const TableColumn& column, std::int64_t row);

/// Whether a column is compared natively (float64, int64 and boolean columns).
bool is_numeric(const TableColumn& column);

/// `a op b` for two integers (instants as nanoseconds, among others).
bool compare_integers(CompareOp op, std::int64_t a, std::int64_t b);
/// Whether its values are integers (int64 and boolean columns).
bool is_integral(const TableColumn& column);

/// `column op literal` for each row of a numeric column and a numeric literal.
void compare_with_literal(const TableColumn& column, CompareOp op, const Literal& literal,
                          std::span<std::uint8_t> mask);

/// `left op right` row by row, for two numeric columns of one row count.
void compare_columns(const TableColumn& left, const TableColumn& right, CompareOp op, std::span<std::uint8_t> mask);

/// The mask of a column of codes (a categorical column, or an int64 column of codes): the
/// entry `table[code]`, or `missing` for a negative code.
void mask_from_codes(const TableColumn& codes, std::span<const std::uint8_t> table, std::uint8_t missing,
                     std::span<std::uint8_t> mask);

/// A mask entry that is neither true nor false: the comparison of a missing value. The joins below
/// follow three-valued logic over it (false and unknown is false, true or unknown is true,
/// the negation of unknown is unknown); `settle_unknown` makes it false once a whole
/// condition is joined, as a frame selects rows by such a mask.
inline constexpr std::uint8_t kUnknownEntry = 2;

/// Every row of `column` whose cell is missing made unknown in `mask`.
void unknown_where_missing(const TableColumn& column, std::span<std::uint8_t> mask);

/// mask &= other; mask |= other; mask = !mask (three-valued over `kUnknownEntry`).
void and_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other);
void or_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other);
void negate(std::span<std::uint8_t> mask);

/// Every unknown entry made false.
void settle_unknown(std::span<std::uint8_t> mask);

/// The number of set rows.
std::int64_t count_set(std::span<const std::uint8_t> mask);

/// The positions of the set rows.
std::vector<std::int64_t> set_positions(std::span<const std::uint8_t> mask);

// The packed form: 64 rows per word, row i of a word in bit i, so that a conjunction is an
// AND of words and a count a popcount. These are inline because they run in the innermost
// loops of the rule counting.

/// Packs `count` (at most 64) bytes of 0/1 into a word; each group of eight bytes is
/// gathered by one multiplication whose partial products never overlap. Bytes past `count`
/// up to the next multiple of eight must be 0.
inline std::uint64_t pack_bits(const std::uint8_t* bytes, std::int64_t count) {
  std::uint64_t word = 0;
  for (std::int64_t group = 0; group * 8 < count; ++group) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + group * 8, 8);
    word |= ((chunk * 0x0102040810204080ULL) >> 56) << (group * 8);
  }
  return word;
}

/// The word of `low <= values[i] <= high` over `count` (at most 64) values; NaN is outside.
inline std::uint64_t between_bits(const double* values, std::int64_t count, double low, double high) {
  alignas(64) std::uint8_t bytes[64];
  if (count < 64) std::memset(bytes + count, 0, static_cast<std::size_t>(64 - count));
  for (std::int64_t i = 0; i < count; ++i) bytes[i] = (low <= values[i]) & (values[i] <= high);
  return pack_bits(bytes, count);
}

/// The word of `codes[i]` being one of `wanted` over `count` (at most 64) codes; negative
/// codes (missing values) are never wanted.
inline std::uint64_t code_bits(const std::int32_t* codes, std::int64_t count, std::span<const std::int32_t> wanted) {
  alignas(64) std::uint8_t bytes[64];
  if (count < 64) std::memset(bytes + count, 0, static_cast<std::size_t>(64 - count));
  if (wanted.size() == 1) {
    const std::int32_t code = wanted.front();
    for (std::int64_t i = 0; i < count; ++i) bytes[i] = codes[i] == code;
  } else {
    for (std::int64_t i = 0; i < count; ++i) {
      bytes[i] = codes[i] >= 0 && std::find(wanted.begin(), wanted.end(), codes[i]) != wanted.end();
    }
  }
  return pack_bits(bytes, count);
}

}  // namespace pellar::core::datasets
