/*
 * Holds a column's doubles either in its own vector or as a view of memory owned elsewhere, read
 * directly or through a row order. Every operation that changes the contents sets the pointer, the
 * order and the size together, since readers go through those. Borrowed memory must outlive the
 * column and its copies.
 */
#include "core/algorithms/tree_columns.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace pellar::core::algorithms {

ColumnValues& ColumnValues::operator=(const ColumnValues& other) {
  if (this == &other) return *this;
  if (other.borrowed()) {
    held_.clear();
    data_ = other.data_;
    order_ = other.order_;
  } else {
    held_ = other.held_;
    // Points at this object's own copy, not at the other's buffer, which may go away first.
    data_ = held_.data();
    order_ = nullptr;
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
  order_ = borrowed ? other.order_ : nullptr;
  size_ = other.size_;
  other.held_.clear();
  other.data_ = nullptr;
  other.order_ = nullptr;
  other.size_ = 0;
  return *this;
}

ColumnValues& ColumnValues::operator=(std::vector<double> values) {
  held_ = std::move(values);
  data_ = held_.data();
  order_ = nullptr;
  size_ = held_.size();
  return *this;
}

void ColumnValues::borrow(std::span<const double> values) {
  held_.clear();
  held_.shrink_to_fit();
  data_ = values.data();
  order_ = nullptr;
  size_ = values.size();
}

void ColumnValues::borrow_in_order(const double* values, std::span<const std::int64_t> order) {
  held_.clear();
  held_.shrink_to_fit();
  data_ = values;
  order_ = order.data();
  size_ = order.size();
}

std::span<const double> ColumnValues::in_place() const {
  if (order_ != nullptr) throw std::logic_error("a column read through a row order has no span of its values");
  return {data_, size_};
}

void ColumnValues::assign(const double* first, const double* last) {
  held_.assign(first, last);
  data_ = held_.data();
  order_ = nullptr;
  size_ = held_.size();
}

void ColumnValues::push_back(double value) {
  // A borrowed column is first copied into the own vector, in its reading order, so the lender's
  // memory is never written to.
  if (borrowed()) held_.assign(begin(), end());
  held_.push_back(value);
  data_ = held_.data();
  order_ = nullptr;
  size_ = held_.size();
}

void ColumnValues::resize(std::size_t count) {
  // Unlike a vector's resize, this keeps no old values: every entry becomes zero.
  held_.assign(count, 0.0);
  data_ = held_.data();
  order_ = nullptr;
  size_ = count;
}

}  // namespace pellar::core::algorithms
