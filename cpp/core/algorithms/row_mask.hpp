#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <span>
#include <vector>

#include "core/algorithms/packed_rows.hpp"

namespace pellar::core::algorithms {

// The rows of one frame that a segment-tree node holds: a range of a list of rows, made
// ascending, and never changed but by `partition`. A node keeps no bitset over every row of
// the frame: a tree has about as many nodes as the frame has rows over `min_samples`, so
// one per node would grow with the square of the rows. A bitset is made when asked for, and
// let go after. A tree that splits a node's range in place (`partition`) holds all its
// nodes' rows in its root's one list: each child's range lies inside its parent's, and the
// parent's range keeps its rows, no longer in ascending order.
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
  std::int64_t count() const { return static_cast<std::int64_t>(count_); }
  /// The rows, ascending unless the range was partitioned (`ascending`).
  std::span<const std::int64_t> positions() const {
    return store_ ? std::span<const std::int64_t>(store_->data() + begin_, count_) : std::span<const std::int64_t>();
  }
  /// Whether `positions` ascend: false once the range was partitioned.
  bool ascending() const { return !partitioned_; }
  /// The same rows ascending: this mask when they are, else a list of their own.
  RowMask ascending_copy() const;
  /// Whether `row` is set (a search of the list: for many rows, test a bitset of `bits()`).
  bool test(std::int64_t row) const {
    const std::span<const std::int64_t> rows = positions();
    return partitioned_ ? std::find(rows.begin(), rows.end(), row) != rows.end()
                        : std::binary_search(rows.begin(), rows.end(), row);
  }
  /// The rows as a bitset over every row of the frame, made now.
  PackedRows bits() const { return PackedRows::from_positions(length_, positions()); }

  /// Writes one byte per row of the frame, 1 where the row is set.
  void fill_flags(std::uint8_t* out) const;
  /// Whether `flags` (one byte per row of the frame, `set` of them not zero) mark exactly
  /// this mask's rows.
  bool same_rows(std::span<const std::uint8_t> flags, std::int64_t set) const;

  /// The set rows for which `keep(row)` answers true, as a new mask of the same length.
  template <class Keep>
  RowMask filter(Keep keep) const {
    std::vector<std::int64_t> kept;
    kept.reserve(count_);
    for (std::int64_t row : positions()) {
      if (keep(row)) kept.push_back(row);
    }
    if (partitioned_) std::sort(kept.begin(), kept.end());
    return from_positions(length_, std::move(kept));
  }

  /// Splits this mask's range in place by `side(row)` (0: left, 1: right, anything else:
  /// neither), each side keeping the order of the rows: the left rows first, then the right
  /// ones, then the others. Answers the two sides, ranges of the same list, ascending when
  /// this mask was. This mask keeps its rows, no longer in ascending order; no one may read
  /// its range meanwhile. A mask split before gives sides of their own instead.
  template <class Side>
  std::pair<RowMask, RowMask> partition(Side side) const {
    if (partitioned_) {
      // Split once already (its earlier children hold ranges of it): the sides are lists
      // of their own.
      return {filter([&](std::int64_t row) { return side(row) == 0; }),
              filter([&](std::int64_t row) { return side(row) == 1; })};
    }
    const std::span<const std::int64_t> rows = positions();
    std::vector<std::int64_t> right;
    std::vector<std::int64_t> neither;
    std::int64_t* out = store_ ? store_->data() + begin_ : nullptr;
    std::size_t left = 0;
    for (const std::int64_t row : rows) {
      const int at = side(row);
      if (at == 0) {
        out[left++] = row;
      } else if (at == 1) {
        right.push_back(row);
      } else {
        neither.push_back(row);
      }
    }
    std::copy(right.begin(), right.end(), out + left);
    std::copy(neither.begin(), neither.end(), out + left + right.size());
    partitioned_ = partitioned_ || (!right.empty() && left > 0) || (!neither.empty() && left + right.size() > 0);
    std::pair<RowMask, RowMask> sides;
    sides.first = range(begin_, left);
    sides.second = range(begin_ + left, right.size());
    return sides;
  }

 private:
  RowMask range(std::size_t begin, std::size_t count) const;

  std::int64_t length_ = 0;
  std::shared_ptr<std::vector<std::int64_t>> store_;
  std::size_t begin_ = 0;
  std::size_t count_ = 0;
  // Set (on the thread that partitions) once the range no longer ascends.
  mutable bool partitioned_ = false;
};

}  // namespace pellar::core::algorithms
