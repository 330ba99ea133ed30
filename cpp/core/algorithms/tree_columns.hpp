#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/algorithms/rank_list.hpp"

namespace pellar::core::algorithms {

// The columns of a segment tree's frame as the native search reads them. A frame is
// converted once, when the tree is made: numeric arrays give one double per row; columns
// of Python objects are dictionary-encoded, their distinct values numbered in ascending
// order, and give a double per row as well when every value is a number.

/// The element kind of the frame's array, which decides how a value is handed back.
enum class ScalarKind { kFloat64, kFloat32, kInt, kUInt, kBool, kObject };

/// A numeric column's distinct present values, ascending, and each row's place among them
/// (-1 where the value is missing): a node's rows are then ordered or slotted by counting,
/// with no comparison of values.
struct ValueRanks {
  std::vector<double> distinct;
  RankList ranks;
  /// The rows of each rank over the whole column, and the rows with a present value: what
  /// every tree's root counts, counted once for all the trees that read the column.
  std::vector<std::size_t> counts;
  std::size_t present = 0;
  /// Whether some value is -0.0: one rank then stands for two spellings of zero.
  bool negative_zero = false;
};

/// A column's present rows in ascending order and its value ranks, each made once on first
/// use (by any thread).
struct ColumnOrder {
  std::once_flag by_value_once;
  std::once_flag by_key_once;
  std::once_flag ranks_once;
  std::vector<std::int64_t> by_value;
  std::vector<std::int64_t> by_key;
  ValueRanks ranks;
};

/// One double per row, read-only: contiguous values, or values read through a row order
/// (row r is `values[order[r]]`). Borrows both buffers.
class RowValues {
 public:
  RowValues() = default;
  RowValues(std::span<const double> values) : data_(values.data()), size_(values.size()) {}     // NOLINT
  RowValues(const std::vector<double>& values) : data_(values.data()), size_(values.size()) {}  // NOLINT
  RowValues(const double* values, const std::int64_t* order, std::size_t size)
      : data_(values), order_(order), size_(size) {}

  double operator[](std::size_t row) const {
    return order_ == nullptr ? data_[row] : data_[static_cast<std::size_t>(order_[row])];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// The values in row order, one after another.
  class Iterator;
  Iterator begin() const;
  Iterator end() const;

 private:
  const double* data_ = nullptr;
  const std::int64_t* order_ = nullptr;
  std::size_t size_ = 0;
};

class RowValues::Iterator {
 public:
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;
  Iterator(RowValues values, std::size_t row) : values_(values), row_(row) {}
  double operator*() const { return values_[row_]; }
  Iterator& operator++() {
    ++row_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++row_;
    return before;
  }
  bool operator==(const Iterator& other) const { return row_ == other.row_; }

 private:
  RowValues values_;
  std::size_t row_ = 0;
};

inline RowValues::Iterator RowValues::begin() const { return {*this, 0}; }
inline RowValues::Iterator RowValues::end() const { return {*this, size_}; }

/// The values of a numeric column, one double per row: either held by the column itself, or
/// read in place from a buffer of the frame, which the frame's holder keeps alive while any
/// tree reads the column. A borrowed buffer may be read through a row order (row r is
/// `values[order[r]]`): a dataset's column read in its stacked row order, with no copy.
/// Copies of a held column hold their own values; copies of a borrowed one read the same
/// buffer.
class ColumnValues {
 public:
  ColumnValues() = default;
  ColumnValues(const ColumnValues& other) { *this = other; }
  ColumnValues(ColumnValues&& other) noexcept { *this = std::move(other); }
  ColumnValues& operator=(const ColumnValues& other);
  ColumnValues& operator=(ColumnValues&& other) noexcept;

  /// Holds `values`.
  ColumnValues& operator=(std::vector<double> values);

  /// Reads `values` in place; their buffer must outlive every reader of the column.
  void borrow(std::span<const double> values);
  /// Reads `values[order[r]]` for row r, in place; both buffers must outlive every reader.
  void borrow_in_order(const double* values, std::span<const std::int64_t> order);
  /// Holds a copy of [first, last).
  void assign(const double* first, const double* last);
  /// Holds `count` values (zero), to be written through `writable()`.
  void resize(std::size_t count);
  double* writable() { return held_.data(); }
  /// Appends one held value (borrowed values are first copied into the column).
  void push_back(double value);

  /// Whether the values are read in place rather than held.
  bool borrowed() const { return size_ > 0 && data_ != held_.data(); }
  const double& operator[](std::size_t row) const {
    return order_ == nullptr ? data_[row] : data_[static_cast<std::size_t>(order_[row])];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// The buffer the values are read from (through the row order when there is one).
  const double* data() const { return data_; }
  operator RowValues() const { return {data_, order_, size_}; }  // NOLINT
  RowValues::Iterator begin() const { return RowValues(*this).begin(); }
  RowValues::Iterator end() const { return RowValues(*this).end(); }
  /// The values as one span of their own buffer; a column read through a row order has
  /// none (std::logic_error): what reads a span keeps to columns of a converted frame.
  std::span<const double> in_place() const;

  /// Whether the values lie in row order in one buffer (no row order to read through).
  bool in_row_order() const { return order_ == nullptr; }
  friend bool operator==(const ColumnValues& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<double> held_;
  const double* data_ = nullptr;
  const std::int64_t* order_ = nullptr;
  std::size_t size_ = 0;
};

struct TreeColumn {
  /// One value per row, NaN where missing; present when `numeric`.
  ColumnValues values;
  bool numeric = false;
  /// One code per row, -1 where missing; codes follow the values' ascending order. Present
  /// when `encoded` (columns of objects).
  std::vector<std::int32_t> codes;
  bool encoded = false;
  std::int32_t categories = 0;
  /// False when the column's values do not compare with each other (texts mixed with
  /// numbers): codes then follow first appearance, and only equality splits are possible.
  bool ordered = true;

  /// The key that orders and groups a row's value: its code when encoded, else its value.
  double key(std::int64_t row) const {
    if (encoded) {
      std::int32_t code = codes[static_cast<std::size_t>(row)];
      return code < 0 ? missing_key() : static_cast<double>(code);
    }
    return values[static_cast<std::size_t>(row)];
  }
  static double missing_key() { return std::nan(""); }
  static bool is_missing(double key) { return std::isnan(key); }

  /// The rows whose value is present, by ascending (value, row); needs `numeric`.
  const std::vector<std::int64_t>& rows_by_value() const;
  /// The rows whose key is present, by ascending (key, row).
  const std::vector<std::int64_t>& rows_by_key() const;
  /// The value ranks of the rows; needs `numeric`.
  const ValueRanks& value_ranks() const;
  /// Gives the column its own (empty) order cache; called once the column is filled.
  void reset_order() { order = std::make_shared<ColumnOrder>(); }

  std::shared_ptr<ColumnOrder> order = std::make_shared<ColumnOrder>();
};

/// The columns of a frame, held once for every copy: the trees that read one conversion of
/// a frame (a run's trees over the same data) share its columns rather than copy them. They
/// are filled when the frame is converted, before any copy is made, and read-only after.
class SharedColumns {
 public:
  std::size_t size() const { return columns_->size(); }
  bool empty() const { return columns_->empty(); }
  const TreeColumn& operator[](std::size_t j) const { return (*columns_)[j]; }
  const TreeColumn& at(std::size_t j) const { return columns_->at(j); }
  std::vector<TreeColumn>::const_iterator begin() const { return columns_->begin(); }
  std::vector<TreeColumn>::const_iterator end() const { return columns_->end(); }

  /// Starts `count` empty columns of a frame being converted, held by this copy alone.
  void assign(std::size_t count, const TreeColumn& column) {
    columns_ = std::make_shared<std::vector<TreeColumn>>(count, column);
  }
  /// The columns to fill while the frame is converted.
  std::vector<TreeColumn>& filling() { return *columns_; }
  /// Lets go of the orders and ranks every column made for searches (made again when next
  /// asked for): for the holder of the only tree over the columns, once no search reads them.
  void release_orders() const {
    for (TreeColumn& column : *columns_) column.reset_order();
  }

 private:
  std::shared_ptr<std::vector<TreeColumn>> columns_ = std::make_shared<std::vector<TreeColumn>>();
};

struct TreeFrame {
  std::int64_t rows = 0;
  ScalarKind kind = ScalarKind::kFloat64;
  SharedColumns columns;
};

}  // namespace pellar::core::algorithms
