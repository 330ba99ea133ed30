#include "core/algorithms/row_mask.hpp"

#include <algorithm>
#include <utility>

namespace pellar::core::algorithms {

RowMask RowMask::all(std::int64_t length) {
  std::vector<std::int64_t> positions(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int64_t>(i);
  return from_positions(length, std::move(positions));
}

RowMask RowMask::from_positions(std::int64_t length, std::vector<std::int64_t> positions) {
  RowMask mask;
  mask.length_ = std::max<std::int64_t>(length, 0);
  // The list lives as long as the node: it keeps no spare room. A child filtered from its
  // parent's rows was given room for all of them, and a tree's nodes would hold several
  // times their rows.
  if (positions.capacity() - positions.size() > positions.size() / 16 + 16) positions.shrink_to_fit();
  mask.count_ = positions.size();
  mask.store_ = std::make_shared<std::vector<std::int64_t>>(std::move(positions));
  return mask;
}

RowMask RowMask::from_flags(std::span<const std::uint8_t> flags) {
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != 0) positions.push_back(static_cast<std::int64_t>(i));
  }
  return from_positions(static_cast<std::int64_t>(flags.size()), std::move(positions));
}

RowMask RowMask::ascending_copy() const {
  if (!partitioned_) return *this;
  const std::span<const std::int64_t> rows = positions();
  std::vector<std::int64_t> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  return from_positions(length_, std::move(sorted));
}

RowMask RowMask::range(std::size_t begin, std::size_t count) const {
  RowMask mask;
  mask.length_ = length_;
  mask.store_ = store_;
  mask.begin_ = begin;
  mask.count_ = count;
  return mask;
}

void RowMask::fill_flags(std::uint8_t* out) const {
  std::fill(out, out + length_, std::uint8_t{0});
  for (std::int64_t row : positions()) out[row] = 1;
}

bool RowMask::same_rows(std::span<const std::uint8_t> flags, std::int64_t set) const {
  if (static_cast<std::int64_t>(flags.size()) != length_ || set != count()) return false;
  // As many flags are set as the mask has rows: they are the same rows when each row is set.
  const std::span<const std::int64_t> rows = positions();
  return std::all_of(rows.begin(), rows.end(),
                     [&](std::int64_t row) { return flags[static_cast<std::size_t>(row)] != 0; });
}

}  // namespace pellar::core::algorithms
