#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::algorithms {

// A set of rows of a frame, one bit per row of the frame: the compact form in which a
// segment keeps its rows once the tree that found it is gone, an eighth of a boolean array
// of the same frame. Made once and never changed.
class PackedRows {
 public:
  PackedRows() = default;

  /// The rows `positions` (each below `length`, in any order) of a frame of `length` rows.
  static PackedRows from_positions(std::int64_t length, std::span<const std::int64_t> positions);
  /// The rows whose byte in `flags` (one per row of the frame) is not zero.
  static PackedRows from_flags(std::span<const std::uint8_t> flags);

  std::int64_t length() const { return length_; }
  std::int64_t count() const { return count_; }
  bool test(std::int64_t row) const { return ((words_[static_cast<std::size_t>(row >> 6)] >> (row & 63)) & 1U) != 0; }
  /// The 64-row words, row 64 k + b in bit b of word k; the bits past `length` are zero.
  std::span<const std::uint64_t> words() const { return words_; }

  /// Writes one byte per row of the frame, 1 where the row is set.
  void fill_flags(std::uint8_t* out) const;
  /// The set rows, ascending.
  std::vector<std::int64_t> positions() const;

  friend bool operator==(const PackedRows& a, const PackedRows& b) {
    return a.length_ == b.length_ && a.count_ == b.count_ && a.words_ == b.words_;
  }

 private:
  std::int64_t length_ = 0;
  std::int64_t count_ = 0;
  std::vector<std::uint64_t> words_;
};

}  // namespace pellar::core::algorithms
