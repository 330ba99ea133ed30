/*
 * Packs a set of row numbers into 64-bit words and unpacks it again as bytes or as ascending
 * positions. Both builders size the words from the frame length, set the bits and then count them,
 * so length, count and words agree.
 */
#include "core/algorithms/packed_rows.hpp"

#include <algorithm>
#include <bit>

namespace pellar::core::algorithms {

PackedRows PackedRows::from_positions(std::int64_t length, std::span<const std::int64_t> positions) {
  PackedRows rows;
  rows.length_ = std::max<std::int64_t>(length, 0);
  // Rounds up to whole words: 130 rows need (130 + 63) / 64 = 3 words, and 0 rows need none.
  rows.words_.assign(static_cast<std::size_t>((rows.length_ + 63) / 64), 0);
  // Row 70 becomes bit 6 of word 1. Positions must already lie within the frame, as the index is
  // not checked here.
  for (std::int64_t row : positions) rows.words_[static_cast<std::size_t>(row >> 6)] |= std::uint64_t{1} << (row & 63);
  // Counted from the words, so that a row listed twice is one row.
  for (std::uint64_t word : rows.words_) rows.count_ += std::popcount(word);
  return rows;
}

PackedRows PackedRows::from_flags(std::span<const std::uint8_t> flags) {
  PackedRows rows;
  rows.length_ = static_cast<std::int64_t>(flags.size());
  rows.words_.assign((flags.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != 0) rows.words_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  for (std::uint64_t word : rows.words_) rows.count_ += std::popcount(word);
  return rows;
}

void PackedRows::fill_flags(std::uint8_t* out) const {
  for (std::size_t k = 0; k < words_.size(); ++k) {
    const std::uint64_t word = words_[k];
    const std::size_t first = k * 64;
    // The last word can reach past the frame, so the end is capped at `length_`, and `out` needs
    // room for that many bytes.
    const std::size_t last = std::min<std::size_t>(first + 64, static_cast<std::size_t>(length_));
    for (std::size_t i = first; i < last; ++i) out[i] = static_cast<std::uint8_t>((word >> (i - first)) & 1U);
  }
}

std::vector<std::int64_t> PackedRows::positions() const {
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(count_));
  for (std::size_t k = 0; k < words_.size(); ++k) {
    // `word & (word - 1)` clears the lowest set bit, so the loop runs once per set row: 0b1010
    // gives bit 1, then bit 3.
    for (std::uint64_t word = words_[k]; word != 0; word &= word - 1) {
      out.push_back(static_cast<std::int64_t>(k * 64 + static_cast<std::size_t>(std::countr_zero(word))));
    }
  }
  return out;
}

}  // namespace pellar::core::algorithms
