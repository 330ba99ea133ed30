#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pellar::core::algorithms {

// The columns of a segment tree's frame as the native search reads them. A frame is
// converted once, when the tree is made: numeric arrays give one double per row; columns
// of Python objects are dictionary-encoded, their distinct values numbered in ascending
// order, and give a double per row as well when every value is a number.

/// The element kind of the frame's array, which decides how a value is handed back.
enum class ScalarKind { kFloat64, kFloat32, kInt, kUInt, kBool, kObject };

/// A column's present rows in ascending order, made once on first use (by any thread).
struct ColumnOrder {
  std::once_flag by_value_once;
  std::once_flag by_key_once;
  std::vector<std::int64_t> by_value;
  std::vector<std::int64_t> by_key;
};

struct TreeColumn {
  /// One value per row, NaN where missing; present when `numeric`.
  std::vector<double> values;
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
  static double missing_key();
  static bool is_missing(double key);

  /// The rows whose value is present, by ascending (value, row); needs `numeric`.
  const std::vector<std::int64_t>& rows_by_value() const;
  /// The rows whose key is present, by ascending (key, row).
  const std::vector<std::int64_t>& rows_by_key() const;
  /// Gives the column its own (empty) order cache; called once the column is filled.
  void reset_order() { order = std::make_shared<ColumnOrder>(); }

  std::shared_ptr<ColumnOrder> order = std::make_shared<ColumnOrder>();
};

struct TreeFrame {
  std::int64_t rows = 0;
  ScalarKind kind = ScalarKind::kFloat64;
  std::vector<TreeColumn> columns;
};

}  // namespace pellar::core::algorithms
