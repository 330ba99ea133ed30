#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/packed_rows.hpp"

namespace pellar::core::algorithms {

// The rows of one frame that a segment-tree node holds: the ascending list of the rows that
// are set, made once, when the node is made, and never changed; children are made by
// filtering the parent's rows. A node keeps no bitset over every row of the frame: a tree
// has about as many nodes as the frame has rows over `min_samples`, so one per node would
// grow with the square of the rows. A bitset is made when asked for, and let go after.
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
  /// Whether `row` is set (a search of the list: for many rows, test a bitset of `bits()`).
  bool test(std::int64_t row) const { return std::binary_search(positions_.begin(), positions_.end(), row); }
  /// The rows as a bitset over every row of the frame, made now.
  PackedRows bits() const { return PackedRows::from_positions(length_, positions_); }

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
  std::vector<std::int64_t> positions_;
};

}  // namespace pellar::core::algorithms
