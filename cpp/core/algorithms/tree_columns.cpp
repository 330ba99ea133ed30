#include "core/algorithms/tree_columns.hpp"

#include <algorithm>
#include <utility>

namespace pellar::core::algorithms {

ColumnValues& ColumnValues::operator=(const ColumnValues& other) {
  if (this == &other) return *this;
  if (other.borrowed()) {
    held_.clear();
    data_ = other.data_;
  } else {
    held_ = other.held_;
    data_ = held_.data();
  }
  size_ = other.size_;
  return *this;
}

ColumnValues& ColumnValues::operator=(ColumnValues&& other) noexcept {
  if (this == &other) return *this;
  const bool borrowed = other.borrowed();
  held_ = std::move(other.held_);
  // A moved vector keeps its buffer, so held values stay where they were.
  data_ = borrowed ? other.data_ : held_.data();
  size_ = other.size_;
  other.held_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

ColumnValues& ColumnValues::operator=(std::vector<double> values) {
  held_ = std::move(values);
  data_ = held_.data();
  size_ = held_.size();
  return *this;
}

void ColumnValues::borrow(std::span<const double> values) {
  held_.clear();
  held_.shrink_to_fit();
  data_ = values.data();
  size_ = values.size();
}

void ColumnValues::assign(const double* first, const double* last) {
  held_.assign(first, last);
  data_ = held_.data();
  size_ = held_.size();
}

void ColumnValues::push_back(double value) {
  if (borrowed()) held_.assign(begin(), end());
  held_.push_back(value);
  data_ = held_.data();
  size_ = held_.size();
}

void ColumnValues::resize(std::size_t count) {
  held_.assign(count, 0.0);
  data_ = held_.data();
  size_ = count;
}

}  // namespace pellar::core::algorithms
