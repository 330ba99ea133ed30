#include "core/datasets/condition_kernels.hpp"

#include <cmath>
#include <cstring>

#include "common/errors.hpp"
#include "core/datasets/numpy_scalars.hpp"

namespace pellar::core::datasets {
namespace {

using Int128 = __int128;

template <typename T>
T load(const std::byte* data, std::int64_t stride, std::int64_t row) {
  T value;
  std::memcpy(&value, data + row * stride, sizeof(T));
  return value;
}

// A half-precision value is read as its double; it compares like one.
struct Half {
  std::uint16_t bits;
};

template <typename A, typename B>
bool apply(CompareOp op, A a, B b) {
  switch (op) {
    case CompareOp::kEq: return a == b;
    case CompareOp::kNe: return a != b;
    case CompareOp::kLt: return a < b;
    case CompareOp::kLe: return a <= b;
    case CompareOp::kGt: return a > b;
    case CompareOp::kGe: return a >= b;
  }
  return false;
}

template <typename T, typename Operand, typename Convert>
void compare_loop(const ColumnView& column, std::int64_t rows, CompareOp op, Operand operand, Convert convert,
                  std::uint8_t* out) {
  const std::byte* data = column.data;
  const std::int64_t stride = column.stride;
  switch (op) {
    case CompareOp::kEq:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) == operand;
      break;
    case CompareOp::kNe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) != operand;
      break;
    case CompareOp::kLt:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) < operand;
      break;
    case CompareOp::kLe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) <= operand;
      break;
    case CompareOp::kGt:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) > operand;
      break;
    case CompareOp::kGe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = convert(load<T>(data, stride, i)) >= operand;
      break;
  }
}

template <typename T>
void integral_with_literal(const ColumnView& column, std::int64_t rows, CompareOp op, const Literal& literal,
                           std::uint8_t* out) {
  if (literal.kind == Literal::Kind::kFloat) {
    compare_loop<T>(column, rows, op, literal.number, [](T v) { return static_cast<double>(v); }, out);
  } else {
    compare_loop<T>(column, rows, op, static_cast<Int128>(literal.integer), [](T v) { return static_cast<Int128>(v); },
                    out);
  }
}

void float_with_literal(const ColumnView& column, std::int64_t rows, CompareOp op, const Literal& literal,
                        std::uint8_t* out) {
  const double operand = literal.as_double();
  switch (column.itemsize) {
    case 2:
      compare_loop<std::uint16_t>(column, rows, op, operand, [](std::uint16_t v) { return half_to_double(v); }, out);
      return;
    case 4:
      // A Python number beside a float32 column is taken at the column's precision (NumPy).
      compare_loop<float>(column, rows, op, static_cast<float>(operand), [](float v) { return v; }, out);
      return;
    default:
      compare_loop<double>(column, rows, op, operand, [](double v) { return v; }, out);
  }
}

// Reads any numeric column value as an exact integer (integral kinds) or a double.
struct Reader {
  const ColumnView& column;

  bool integral() const { return column.kind != StorageKind::kFloat; }

  Int128 integer(std::int64_t row) const {
    switch (column.kind) {
      case StorageKind::kSigned:
        switch (column.itemsize) {
          case 1: return load<std::int8_t>(column.data, column.stride, row);
          case 2: return load<std::int16_t>(column.data, column.stride, row);
          case 4: return load<std::int32_t>(column.data, column.stride, row);
          default: return load<std::int64_t>(column.data, column.stride, row);
        }
      case StorageKind::kUnsigned:
        switch (column.itemsize) {
          case 1: return load<std::uint8_t>(column.data, column.stride, row);
          case 2: return load<std::uint16_t>(column.data, column.stride, row);
          case 4: return load<std::uint32_t>(column.data, column.stride, row);
          default: return load<std::uint64_t>(column.data, column.stride, row);
        }
      default:
        return load<std::uint8_t>(column.data, column.stride, row) != 0 ? 1 : 0;
    }
  }

  double number(std::int64_t row) const {
    if (integral()) return static_cast<double>(integer(row));
    switch (column.itemsize) {
      case 2: return half_to_double(load<std::uint16_t>(column.data, column.stride, row));
      case 4: return static_cast<double>(load<float>(column.data, column.stride, row));
      default: return load<double>(column.data, column.stride, row);
    }
  }
};

}  // namespace

__int128 integer_at(const ColumnView& column, std::int64_t row) { return Reader{column}.integer(row); }

double number_at(const ColumnView& column, std::int64_t row) { return Reader{column}.number(row); }

bool is_numeric_kind(StorageKind kind) {
  return kind == StorageKind::kSigned || kind == StorageKind::kUnsigned || kind == StorageKind::kFloat ||
         kind == StorageKind::kBool;
}

void compare_with_literal(const ColumnView& column, std::int64_t rows, CompareOp op, const Literal& literal,
                          std::span<std::uint8_t> mask) {
  if (!is_numeric_kind(column.kind) || !literal.is_numeric()) {
    throw common::InvalidArgument("a native comparison needs a numeric column and a numeric value");
  }
  std::uint8_t* out = mask.data();
  switch (column.kind) {
    case StorageKind::kSigned:
      switch (column.itemsize) {
        case 1: integral_with_literal<std::int8_t>(column, rows, op, literal, out); return;
        case 2: integral_with_literal<std::int16_t>(column, rows, op, literal, out); return;
        case 4: integral_with_literal<std::int32_t>(column, rows, op, literal, out); return;
        default: integral_with_literal<std::int64_t>(column, rows, op, literal, out); return;
      }
    case StorageKind::kUnsigned:
      switch (column.itemsize) {
        case 1: integral_with_literal<std::uint8_t>(column, rows, op, literal, out); return;
        case 2: integral_with_literal<std::uint16_t>(column, rows, op, literal, out); return;
        case 4: integral_with_literal<std::uint32_t>(column, rows, op, literal, out); return;
        default: integral_with_literal<std::uint64_t>(column, rows, op, literal, out); return;
      }
    case StorageKind::kBool:
      if (literal.kind == Literal::Kind::kFloat) {
        compare_loop<std::uint8_t>(column, rows, op, literal.number,
                                   [](std::uint8_t v) { return v != 0 ? 1.0 : 0.0; }, out);
      } else {
        compare_loop<std::uint8_t>(column, rows, op, static_cast<Int128>(literal.integer),
                                   [](std::uint8_t v) { return static_cast<Int128>(v != 0 ? 1 : 0); }, out);
      }
      return;
    default:
      float_with_literal(column, rows, op, literal, out);
  }
}

void compare_columns(const ColumnView& left, const ColumnView& right, std::int64_t rows, CompareOp op,
                     std::span<std::uint8_t> mask) {
  if (!is_numeric_kind(left.kind) || !is_numeric_kind(right.kind)) {
    throw common::InvalidArgument("a native comparison of columns needs two numeric columns");
  }
  const Reader a{left};
  const Reader b{right};
  std::uint8_t* out = mask.data();
  if (a.integral() && b.integral()) {
    for (std::int64_t i = 0; i < rows; ++i) out[i] = apply(op, a.integer(i), b.integer(i));
  } else {
    for (std::int64_t i = 0; i < rows; ++i) out[i] = apply(op, a.number(i), b.number(i));
  }
}

void mask_from_codes(const ColumnView& codes, std::int64_t rows, std::span<const std::uint8_t> table,
                     std::uint8_t missing, std::span<std::uint8_t> mask) {
  const auto size = static_cast<std::int64_t>(table.size());
  std::uint8_t* out = mask.data();
  for (std::int64_t i = 0; i < rows; ++i) {
    const auto code = load<std::int64_t>(codes.data, codes.stride, i);
    out[i] = code >= 0 && code < size ? table[static_cast<std::size_t>(code)] : missing;
  }
}

void and_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other) {
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] &= other[i];
}

void or_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other) {
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] |= other[i];
}

void negate(std::span<std::uint8_t> mask) {
  for (std::uint8_t& value : mask) value ^= 1U;
}

std::int64_t count_set(std::span<const std::uint8_t> mask) {
  std::int64_t count = 0;
  for (std::uint8_t value : mask) count += value != 0;
  return count;
}

std::vector<std::int64_t> set_positions(std::span<const std::uint8_t> mask) {
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) positions.push_back(static_cast<std::int64_t>(i));
  }
  return positions;
}

}  // namespace pellar::core::datasets
