#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pellar::core::datasets {

// MD5 digests of many short texts at once. Where the processor has AVX2, eight texts are
// hashed side by side (one per 32-bit lane), with AVX-512's rotations and three-input logic
// where it has those too; elsewhere each text goes through the crypto library. The digests
// are the same either way.

using Uint128 = unsigned __int128;

/// The sum modulo 2^128 of the MD5 digests of `texts`, each read as a big-endian number.
Uint128 md5_sum(std::span<const std::string> texts);
/// The same over texts held elsewhere.
Uint128 md5_sum_of_views(std::span<const std::string_view> texts);

/// Whether `md5_sum` hashes eight texts side by side on this processor.
bool md5_lanes_available();

/// The same sum computed one text at a time through the crypto library (the reference).
Uint128 md5_sum_one_by_one(std::span<const std::string> texts);
Uint128 md5_sum_one_by_one(std::span<const std::string_view> texts);

/// The same sum on eight AVX2 lanes without the AVX-512 rotations and three-input logic
/// that `md5_sum` uses where the processor has them (so that both ways can be compared).
Uint128 md5_sum_on_avx2_lanes(std::span<const std::string> texts);

}  // namespace pellar::core::datasets
