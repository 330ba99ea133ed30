#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/py/nb.hpp"
#include "core/algorithms/packed_rows.hpp"

namespace pellar::core::algorithms::py {

// A segment's rows as the trees of a run and the segment records hold them: packed, one bit
// per row, with the read-only boolean array that users read made on its first read and then
// answered to every holder, so that the records of one rule share one array. Once the array
// is made it alone holds the rows (the packed bits are made again from it if asked for).
// Called with the GIL held.
class SegmentRows {
 public:
  explicit SegmentRows(PackedRows rows) : count_(rows.count()), length_(rows.length()), rows_(std::move(rows)) {}

  const PackedRows& rows() const;
  std::int64_t count() const { return count_; }
  std::int64_t length() const { return length_; }
  /// The boolean array of the rows (one entry per row of the frame), made on the first call.
  nb::object array() const;

 private:
  std::int64_t count_ = 0;
  std::int64_t length_ = 0;
  mutable std::optional<PackedRows> rows_;
  mutable nb::object array_;
};

/// A capsule carrying `rows` from a tree's segment summaries to the segment records made of
/// them, which keep the rows packed.
nb::object rows_capsule(std::shared_ptr<const SegmentRows> rows);

/// The rows a capsule of `rows_capsule` carries; null for any other object.
std::shared_ptr<const SegmentRows> capsule_rows(nb::handle object);

}  // namespace pellar::core::algorithms::py
