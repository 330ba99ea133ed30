#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::plans {

// The rows a Spark job brings back, as plain cells: the plans read their answers from these,
// so that the arithmetic on collected numbers is tested without a session.

/// One value of a collected row: nothing, a boolean, a whole number, a double, a text or a
/// list (an array column, or a nested row).
struct Cell {
  enum class Kind { kNull, kBool, kInt, kDouble, kText, kList };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
  std::vector<Cell> items;

  bool is_null() const { return kind == Kind::kNull; }
  /// The value as a double; NaN for nothing (and for a text or a list).
  double as_double() const;
  /// The value as a whole number; `missing` for nothing (or a double that is not finite), a
  /// double truncated.
  std::int64_t as_int(std::int64_t missing = 0) const;
  /// The cell's list items (none unless a list).
  const std::vector<Cell>& list() const { return items; }

  static Cell null();
  static Cell whole(std::int64_t value);
  static Cell real(double value);
  static Cell listed(std::vector<Cell> items);
};

using Row = std::vector<Cell>;

/// The cell `at` of `row`, or nothing past its end.
const Cell& cell_at(const Row& row, std::size_t at);

}  // namespace pellar::spark::plans
