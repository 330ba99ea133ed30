#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/packed_rows.hpp"

namespace pellar::core::algorithms {

// The rows of one frame that a segment-tree node holds: a bitset over every row of the
// frame and the ascending list of the rows that are set. Both are made once, when the
// node is made, and never change; children are made by filtering the parent's rows.
class RowMask {
 public:
  RowMask() = default;

  /// Every row of a frame of `length` rows.
  static RowMask all(std::int64_t length);

  /// The rows `positions` (ascending, each below `length`).
  static RowMask from_positions(std::int64_t length, std::vector<std::int64_t> positions);

  /// The rows whose byte in `flags` (one per row) is not zero.
  static RowMask from_flags(std::span<const std::uint8_t> flags);

  std::int64_t length() const { return length_; }
  std::int64_t count() const { return static_cast<std::int64_t>(positions_.size()); }
  const std::vector<std::int64_t>& positions() const { return positions_; }
  bool test(std::int64_t row) const { return bits_.test(row); }
  /// The rows as a bitset over every row of the frame.
  const PackedRows& bits() const { return bits_; }

  /// Writes one byte per row of the frame, 1 where the row is set.
  void fill_flags(std::uint8_t* out) const;
  /// Whether `flags` (one byte per row of the frame, `set` of them not zero) mark exactly
  /// this mask's rows.
  bool same_rows(std::span<const std::uint8_t> flags, std::int64_t set) const;

  /// The set rows for which `keep(row)` answers true, as a new mask of the same length.
  template <class Keep>
  RowMask filter(Keep keep) const {
    std::vector<std::int64_t> kept;
    kept.reserve(positions_.size());
    for (std::int64_t row : positions_) {
      if (keep(row)) kept.push_back(row);
    }
    return from_positions(length_, std::move(kept));
  }

 private:
  std::int64_t length_ = 0;
  PackedRows bits_;
  std::vector<std::int64_t> positions_;
};

}  // namespace pellar::core::algorithms
