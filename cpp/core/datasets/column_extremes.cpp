#include "core/datasets/column_extremes.hpp"

#include <cmath>
#include <cstdint>

#include "core/datasets/condition_kernels.hpp"

namespace pellar::core::datasets {

namespace {

// A value replaces the held one only when strictly beyond it, so the first of equals stays.
template <bool kMaximum>
std::optional<double> float_extreme_of(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  std::int64_t row = 0;
  double result = 0.0;
  for (; row < rows; ++row) {
    result = column.float64(row);
    if (!std::isnan(result)) break;
  }
  if (row == rows) return std::nullopt;
  // NaN compares neither less nor greater, so the missing values drop out of the loop by
  // itself. Four running extremes side by side, then the first of the column's values
  // equal to their extreme (only a zero can equal one of another sign).
  auto beyond = [](double value, double held) { return kMaximum ? value > held : value < held; };
  double lanes[4] = {result, result, result, result};
  for (++row; row + 4 <= rows; row += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const double value = column.float64(row + lane);
      lanes[lane] = beyond(value, lanes[lane]) ? value : lanes[lane];
    }
  }
  for (; row < rows; ++row) {
    const double value = column.float64(row);
    if (beyond(value, lanes[0])) lanes[0] = value;
  }
  for (int lane = 1; lane < 4; ++lane) {
    if (beyond(lanes[lane], lanes[0])) lanes[0] = lanes[lane];
  }
  result = lanes[0];
  if (result == 0.0) {
    for (std::int64_t first = 0; first < rows; ++first) {
      if (column.float64(first) == 0.0) return column.float64(first);
    }
  }
  return result;
}

}  // namespace

std::optional<double> float_extreme(const TableColumn& column, bool maximum) {
  return maximum ? float_extreme_of<true>(column) : float_extreme_of<false>(column);
}

bool all_identical_numbers(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  if (rows == 0) return false;
  if (column.type() != ColumnType::kFloat64 && !column.nullable()) {
    const __int128 first = integer_at(column, 0);
    for (std::int64_t row = 1; row < rows; ++row) {
      if (integer_at(column, row) != first) return false;
    }
    return true;
  }
  bool missing = false;
  bool present = false;
  double first = 0.0;
  for (std::int64_t row = 0; row < rows; ++row) {
    // A nullable column's flagged cells are missing, as NaN is.
    const double value = column.nullable() ? column.number(row) : column.float64(row);
    if (std::isnan(value)) {
      missing = true;
    } else if (!present) {
      present = true;
      first = value;
    } else if (value != first) {
      return false;
    }
    if (missing && present) return false;
  }
  return true;
}

bool equal_numbers(const TableColumn& left, const TableColumn& right) {
  const std::int64_t rows = left.rows();
  if (rows != right.rows()) return false;
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  if (left.type() == ColumnType::kFloat64 && right.type() == ColumnType::kFloat64) {
    // Two float columns, read in place.
    for (std::int64_t i = 0; i < rows; ++i) {
      if (!same(left.float64(i), right.float64(i))) return false;
    }
    return true;
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    if (!same(number_at(left, i), number_at(right, i))) return false;
  }
  return true;
}

namespace {

// What the values of a column are, for comparing them.
enum class ValueKind { kNumbers, kTexts, kDates, kOther };

ValueKind value_kind(const TableColumn& column) {
  switch (column.type()) {
    case ColumnType::kFloat64:
    case ColumnType::kInt64:
    case ColumnType::kBool:
      return ValueKind::kNumbers;
    case ColumnType::kDateTime:
      // Zoned instants are compared by pandas with their zones.
      return column.zoned() ? ValueKind::kOther : ValueKind::kDates;
    case ColumnType::kCategorical:
      switch (column.coded_values()) {
        case CodedValues::kTexts:
          return ValueKind::kTexts;
        case CodedValues::kNumbers:
          return ValueKind::kNumbers;
        case CodedValues::kOther:
          break;
      }
  }
  return ValueKind::kOther;
}

// The present number at `row` of a column of numbers (its entry's number when coded).
double number_of(const TableColumn& column, std::int64_t row) {
  if (column.type() != ColumnType::kCategorical) return column.number(row);
  return column.dictionary_numbers()[static_cast<std::size_t>(column.code(row))];
}

}  // namespace

std::optional<bool> equal_values(const TableColumn& left, const TableColumn& right) {
  const std::int64_t rows = left.rows();
  if (rows != right.rows()) return false;
  const ValueKind a = value_kind(left);
  const ValueKind b = value_kind(right);
  if (a == ValueKind::kOther || b == ValueKind::kOther) return std::nullopt;
  if ((a == ValueKind::kDates) != (b == ValueKind::kDates)) return std::nullopt;
  constexpr double kExact = 9007199254740992.0;  // 2^53
  for (std::int64_t row = 0; row < rows; ++row) {
    const bool present = left.valid(row);
    if (present != right.valid(row)) return false;
    if (!present) continue;
    if (a != b) return false;  // a text beside a number
    if (a == ValueKind::kDates) {
      if (left.int64(row) != right.int64(row)) return false;
    } else if (a == ValueKind::kTexts) {
      if (left.dictionary()[static_cast<std::size_t>(left.code(row))] !=
          right.dictionary()[static_cast<std::size_t>(right.code(row))]) {
        return false;
      }
    } else {
      const double x = number_of(left, row);
      const double y = number_of(right, row);
      if (std::fabs(x) > kExact || std::fabs(y) > kExact) return std::nullopt;
      if (x != y) return false;
    }
  }
  return true;
}

}  // namespace pellar::core::datasets
