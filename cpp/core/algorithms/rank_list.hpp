#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::algorithms {

/// One rank per row of a column (-1 where the value is missing), stored as narrow as the
/// column's distinct count allows: two bytes a row when every rank and the missing mark fit
/// in 16 bits, else four. A reader sees int32 ranks either way.
class RankList {
 public:
  /// The narrow mark of a missing value; narrow ranks are below it.
  static constexpr std::uint16_t kNarrowMissing = std::numeric_limits<std::uint16_t>::max();

  /// The rank of `row` in narrow ranks when `narrow` is given, else in `wide`.
  static std::int32_t read(const std::uint16_t* narrow, const std::int32_t* wide, std::size_t row) {
    if (narrow != nullptr) {
      const std::uint16_t rank = narrow[row];
      return rank == kNarrowMissing ? -1 : static_cast<std::int32_t>(rank);
    }
    return wide[row];
  }

  /// Read-only access to the ranks of a list, cheap to copy: what a sweep over a node's
  /// rows holds while the list lives.
  class View {
   public:
    View() = default;
    std::int32_t operator[](std::size_t row) const { return read(narrow_, wide_, row); }
    std::size_t size() const { return size_; }

   private:
    friend class RankList;
    const std::uint16_t* narrow_ = nullptr;
    const std::int32_t* wide_ = nullptr;
    std::size_t size_ = 0;
  };

  RankList() = default;

  /// Makes `rows` ranks, all missing, wide enough for ranks below `distinct`.
  void reset(std::size_t rows, std::size_t distinct) {
    narrow_.clear();
    wide_.clear();
    narrow_.shrink_to_fit();
    wide_.shrink_to_fit();
    if (distinct <= kNarrowMissing) {
      narrow_.assign(rows, kNarrowMissing);
    } else {
      wide_.assign(rows, -1);
    }
    size_ = rows;
  }
  /// Sets the rank of `row` (below the `distinct` the list was made for; -1 for missing).
  void set(std::size_t row, std::int32_t rank) {
    if (is_narrow()) {
      narrow_[row] = rank < 0 ? kNarrowMissing : static_cast<std::uint16_t>(rank);
    } else {
      wide_[row] = rank;
    }
  }

  std::int32_t operator[](std::size_t row) const {
    return read(narrow_.empty() ? nullptr : narrow_.data(), wide_.data(), row);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Whether the ranks take two bytes a row.
  bool is_narrow() const { return size_ > 0 && !narrow_.empty(); }
  /// The bytes the ranks take.
  std::size_t bytes() const { return narrow_.size() * sizeof(std::uint16_t) + wide_.size() * sizeof(std::int32_t); }

  View view() const {
    View out;
    out.size_ = size_;
    if (is_narrow()) {
      out.narrow_ = narrow_.data();
    } else {
      out.wide_ = wide_.data();
    }
    return out;
  }
  operator View() const { return view(); }

 private:
  std::vector<std::uint16_t> narrow_;
  std::vector<std::int32_t> wide_;
  std::size_t size_ = 0;
};

}  // namespace pellar::core::algorithms
