#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets {

// The texts of the domain datasets' checksums and ids: pandas row sums (128 bits, and
// 129 bits for the sum of two frames) and Spark hash sums (signed 64 bits, 65 bits for
// the sum of two frames), written in lower-case hexadecimal or decimal digits.

using Int128 = __int128;

/// Decimal digits of an unsigned 128-bit number ("0" for zero).
std::string decimal_text(Uint128 value);

/// Lower-case hexadecimal digits of `a + b` without reduction (up to 129 bits).
std::string hex_of_sum(Uint128 a, Uint128 b);

/// Lower-case hexadecimal digits of a signed number, "-" before the magnitude when negative.
std::string signed_hex(Int128 value);

/// Decimal digits of a signed number, "-" before the magnitude when negative.
std::string signed_decimal(Int128 value);

/// An exact sum of 64-bit hashes wrapped to a signed 64-bit value (two's complement).
std::int64_t wrap_to_int64(Int128 value);

/// `prefix` followed by the first eight characters of `checksum` (all when shorter).
std::string prefixed_id(std::string_view prefix, std::string_view checksum);

/// Appends the fixed text of an embedding vector: "[" then each component's shortest
/// round-trip text, separated by ", ", then "]". Every component is written in full.
void append_vector_text(std::string& out, std::span<const double> components);
void append_vector_text(std::string& out, std::span<const float> components);
void append_vector_text(std::string& out, std::span<const std::int64_t> components);

/// The xxh64 (seed 0) of `names` joined by "|": what a Spark split's checksum adds for its
/// column names, so that renaming or reordering columns changes the checksum.
std::uint64_t names_hash(const std::vector<std::string>& names);

/// The checksum of one Spark split: the wrapped row-hash sum plus `names_hash(names)`,
/// modulo 2^64; 0 for a split without rows.
std::uint64_t spark_split_checksum(std::int64_t row_hash_sum, const std::vector<std::string>& names, bool has_rows);

/// Exactly sixteen lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

/// The magnitude of a signed 64-bit value without overflow (2^63 for the most negative).
std::uint64_t magnitude(std::int64_t value);

}  // namespace pellar::core::datasets
