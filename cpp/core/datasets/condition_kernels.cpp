/*
 * Compares whole columns with a literal or with each other and joins the results, one mask byte
 * per row: 0 for false, 1 for true, `kUnknownEntry` where a value is missing. A comparison first
 * writes 0 or 1 on every row, and `unknown_where_missing` then overwrites the missing ones.
 * `and_into`, `or_into` and `negate` carry the unknown entries through a condition, and
 * `settle_unknown` turns what is left of them into false; it has to run before `count_set` and
 * `set_positions`, which take any non-zero byte as set. Integral columns are compared exactly in
 * 128 bits, and as doubles only beside a float.
 */
#include "core/datasets/condition_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/errors.hpp"

namespace pellar::core::datasets {
namespace {

using Int128 = __int128;

// Callers bring both values to one type first, so no implicit signed to unsigned conversion can
// turn -1 into a large number. With a NaN on either side only `!=` holds.
template <typename A, typename B>
bool apply(CompareOp op, A a, B b) {
  switch (op) {
    case CompareOp::kEq:
      return a == b;
    case CompareOp::kNe:
      return a != b;
    case CompareOp::kLt:
      return a < b;
    case CompareOp::kLe:
      return a <= b;
    case CompareOp::kGt:
      return a > b;
    case CompareOp::kGe:
      return a >= b;
  }
  return false;
}

// `read(row) op operand` for every row, one loop per operator so that each stays simple.
template <typename Operand, typename Read>
void compare_loop(std::int64_t rows, CompareOp op, Operand operand, Read read, std::uint8_t* out) {
  switch (op) {
    case CompareOp::kEq:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) == operand;
      break;
    case CompareOp::kNe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) != operand;
      break;
    case CompareOp::kLt:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) < operand;
      break;
    case CompareOp::kLe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) <= operand;
      break;
    case CompareOp::kGt:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) > operand;
      break;
    case CompareOp::kGe:
      for (std::int64_t i = 0; i < rows; ++i) out[i] = read(i) >= operand;
      break;
  }
}

// A widened unsigned 64-bit column keeps its values' bits in the int64 storage.
bool unsigned_64(const TableColumn& column) {
  // Narrower unsigned values fit an int64 unchanged; of 8-byte ones the upper half would read as
  // negative.
  return column.source_kind() == StorageKind::kUnsigned && column.source_itemsize() == 8;
}

// Compares an integral column with a literal: exactly with an integer, as doubles with a float.
template <typename Read>
void integral_with_literal(std::int64_t rows, CompareOp op, const Literal& literal, Read read, std::uint8_t* out) {
  // Beyond 2^53 a double cannot hold each integer: 9007199254740993 is compared with a float as
  // 9007199254740992. The other branch has no such loss, and also takes True and False by their
  // integer.
  if (literal.kind == Literal::Kind::kFloat) {
    compare_loop(rows, op, literal.number, [read](std::int64_t i) { return static_cast<double>(read(i)); }, out);
  } else {
    compare_loop(
        rows, op, static_cast<Int128>(literal.integer), [read](std::int64_t i) { return static_cast<Int128>(read(i)); },
        out);
  }
}

// Readers of a column's values over a local copy of its buffer and step: the mask written
// beside them is bytes, which may alias anything, so members would be read again per row.
struct Float64Reader {
  const double* values;
  std::int64_t step;
  double operator()(std::int64_t i) const { return values[i * step]; }
};
struct Int64Reader {
  const std::int64_t* values;
  std::int64_t step;
  std::int64_t operator()(std::int64_t i) const { return values[i * step]; }
};
struct Uint64Reader {
  const std::int64_t* values;
  std::int64_t step;
  std::uint64_t operator()(std::int64_t i) const { return static_cast<std::uint64_t>(values[i * step]); }
};
struct BoolReader {
  const std::uint8_t* values;
  std::int64_t step;
  // Any non-zero byte reads as 1, so that it equals a True literal.
  int operator()(std::int64_t i) const { return values[i * step] != 0 ? 1 : 0; }
};

Float64Reader float64_reader(const TableColumn& column) {
  return {static_cast<const double*>(column.data()), column.stride()};
}
Int64Reader int64_reader(const TableColumn& column) {
  return {static_cast<const std::int64_t*>(column.data()), column.stride()};
}
Uint64Reader uint64_reader(const TableColumn& column) {
  return {static_cast<const std::int64_t*>(column.data()), column.stride()};
}
BoolReader bool_reader(const TableColumn& column) {
  return {static_cast<const std::uint8_t*>(column.data()), column.stride()};
}

#if defined(__SSE2__)
// The bytes 0/1 of the eight bits of an index, low bit first.
constexpr std::array<std::uint64_t, 256> kBitBytes = [] {
  // Index 5 has bits 0 and 2 set and gives the bytes 1, 0, 1, 0, 0, 0, 0, 0 in memory: the lowest
  // byte of the word comes first on the little-endian processors that have SSE2.
  std::array<std::uint64_t, 256> table{};
  for (std::size_t bits = 0; bits < 256; ++bits) {
    for (std::size_t bit = 0; bit < 8; ++bit)
      table[bits] |= static_cast<std::uint64_t>((bits >> bit) & 1U) << (8 * bit);
  }
  return table;
}();

// Eight values against the operand, two at a time, into one word of eight bytes. The
// compares are those of C++ (ordered, so NaN satisfies only "!=", which is unordered).
template <int Predicate>
void compare_eights(const double* values, std::int64_t rows, double operand, std::uint8_t* out) {
  const __m128d x = _mm_set1_pd(operand);
  auto bits = [x](const double* at) {
    __m128d a = _mm_loadu_pd(at);
    __m128d mask;
    if constexpr (Predicate == 0) mask = _mm_cmpeq_pd(a, x);
    if constexpr (Predicate == 1) mask = _mm_cmpneq_pd(a, x);
    if constexpr (Predicate == 2) mask = _mm_cmplt_pd(a, x);
    if constexpr (Predicate == 3) mask = _mm_cmple_pd(a, x);
    if constexpr (Predicate == 4) mask = _mm_cmpgt_pd(a, x);
    if constexpr (Predicate == 5) mask = _mm_cmpge_pd(a, x);
    return _mm_movemask_pd(mask);
  };
  // Stops at the last whole group of eight and leaves the rest of the mask unwritten: of 20 rows
  // it fills 16.
  for (std::int64_t i = 0; i + 8 <= rows; i += 8) {
    // Each pair's two bits go to their place in the byte: matches at rows i and i + 5 alone give 1
    // + 32 = 33.
    const int byte =
        bits(values + i) | bits(values + i + 2) << 2 | bits(values + i + 4) << 4 | bits(values + i + 6) << 6;
    std::memcpy(out + i, &kBitBytes[static_cast<std::size_t>(byte)], 8);
  }
}
#endif

// `values[i] op operand` over contiguous values: eight at a time in vector registers where
// the processor has them, the rest one by one.
void compare_contiguous(const double* values, std::int64_t rows, CompareOp op, double operand, std::uint8_t* out) {
  std::int64_t done = 0;
#if defined(__SSE2__)
  switch (op) {
    case CompareOp::kEq:
      compare_eights<0>(values, rows, operand, out);
      break;
    case CompareOp::kNe:
      compare_eights<1>(values, rows, operand, out);
      break;
    case CompareOp::kLt:
      compare_eights<2>(values, rows, operand, out);
      break;
    case CompareOp::kLe:
      compare_eights<3>(values, rows, operand, out);
      break;
    case CompareOp::kGt:
      compare_eights<4>(values, rows, operand, out);
      break;
    case CompareOp::kGe:
      compare_eights<5>(values, rows, operand, out);
      break;
  }
  done = rows - rows % 8;
#endif
  // Reader and mask are shifted by the same `done`: of 20 rows the loop takes the last four, and
  // without SSE2 `done` is 0 and it takes them all.
  compare_loop(rows - done, op, operand, [values, done](std::int64_t i) { return values[done + i]; }, out + done);
}

}  // namespace

bool compare_integers(CompareOp op, std::int64_t a, std::int64_t b) { return apply(op, a, b); }

bool is_numeric(const TableColumn& column) {
  return column.type() == ColumnType::kFloat64 || column.type() == ColumnType::kInt64 ||
         column.type() == ColumnType::kBool;
}

bool is_integral(const TableColumn& column) {
  return column.type() == ColumnType::kInt64 || column.type() == ColumnType::kBool;
}

__int128 integer_at(const TableColumn& column, std::int64_t row) {
  switch (column.type()) {
    case ColumnType::kInt64:
      // Through uint64 first: widening the int64 directly would carry its sign along, and a column
      // value of 2^64 - 1 would become -1.
      if (unsigned_64(column)) return static_cast<Int128>(static_cast<std::uint64_t>(column.int64(row)));
      return column.int64(row);
    case ColumnType::kBool:
      return column.boolean(row) ? 1 : 0;
    default: {
      const double value = column.number(row);
      // Floats lose their fraction (2.9 gives 2, -2.9 gives -2). NaN and infinity have no integer
      // and read as 0.
      return std::isfinite(value) ? static_cast<Int128>(value) : 0;
    }
  }
}

double number_at(const TableColumn& column, std::int64_t row) {
  // Asked before the type, so a flagged integer or boolean becomes NaN as a missing float is.
  if (column.flagged(row)) return NAN;
  if (is_integral(column)) return static_cast<double>(integer_at(column, row));
  return column.number(row);
}

namespace {

void compare_values_with_literal(const TableColumn& column, CompareOp op, const Literal& literal,
                                 std::span<std::uint8_t> mask) {
  // Writes 0 or 1 on missing rows as well; the caller marks them afterwards. The mask needs an
  // entry for each row of the column.
  std::uint8_t* out = mask.data();
  const std::int64_t rows = column.rows();
  switch (column.type()) {
    case ColumnType::kInt64:
      if (unsigned_64(column)) {
        integral_with_literal(rows, op, literal, uint64_reader(column), out);
      } else {
        integral_with_literal(rows, op, literal, int64_reader(column), out);
      }
      return;
    case ColumnType::kBool:
      integral_with_literal(rows, op, literal, bool_reader(column), out);
      return;
    default: {
      // With 0.1 and a float32 column the stored value is about 0.1000000015, which is not equal
      // to the double 0.1 but is to 0.1 rounded to float.
      double operand = literal.as_double();
      // A Python number beside a float32 column is taken at the column's precision (NumPy);
      // the column's values were widened exactly, so the rounded operand compares alike.
      if (column.source_itemsize() == 4) operand = static_cast<double>(static_cast<float>(operand));
      if (column.stride() == 1) {
        compare_contiguous(static_cast<const double*>(column.data()), rows, op, operand, out);
      } else {
        compare_loop(rows, op, operand, float64_reader(column), out);
      }
    }
  }
}

}  // namespace

void compare_with_literal(const TableColumn& column, CompareOp op, const Literal& literal,
                          std::span<std::uint8_t> mask) {
  if (!is_numeric(column) || !literal.is_numeric()) {
    throw common::InvalidArgument("a native comparison needs a numeric column and a numeric value");
  }
  // The order matters: the comparison writes every row, so it would wipe out unknown entries set
  // before it. A NaN in the column leaves 1 for `!=` until the next call marks it.
  compare_values_with_literal(column, op, literal, mask);
  unknown_where_missing(column, mask);
  // A comparison with a missing value (NaN) is unknown too.
  if (literal.kind == Literal::Kind::kFloat && std::isnan(literal.number)) {
    // Otherwise `!= nan` would hold on each present row, and so would the negation of `== nan`.
    std::fill(mask.begin(), mask.end(), kUnknownEntry);
  }
}

namespace {

// Calls `body` with a reader of the column's values as exact integers (integral columns).
template <typename Body>
void with_integer_reader(const TableColumn& column, Body body) {
  // Picks the storage once per column: `body` is compiled for each reader type, so its loop does
  // not ask for the type again on each row.
  if (column.type() == ColumnType::kBool) {
    const BoolReader read = bool_reader(column);
    body([read](std::int64_t i) { return static_cast<Int128>(read(i)); });
  } else if (unsigned_64(column)) {
    const Uint64Reader read = uint64_reader(column);
    body([read](std::int64_t i) { return static_cast<Int128>(read(i)); });
  } else {
    const Int64Reader read = int64_reader(column);
    body([read](std::int64_t i) { return static_cast<Int128>(read(i)); });
  }
}

// The same with the values as doubles (any numeric column).
template <typename Body>
void with_number_reader(const TableColumn& column, Body body) {
  if (column.type() == ColumnType::kFloat64) {
    body(float64_reader(column));
  } else {
    with_integer_reader(column,
                        [&](auto read) { body([read](std::int64_t i) { return static_cast<double>(read(i)); }); });
  }
}

}  // namespace

void compare_columns(const TableColumn& left, const TableColumn& right, CompareOp op, std::span<std::uint8_t> mask) {
  if (!is_numeric(left) || !is_numeric(right)) {
    throw common::InvalidArgument("a native comparison of columns needs two numeric columns");
  }
  if (left.rows() != right.rows()) throw common::InvalidArgument("compared columns need one row count");
  std::uint8_t* out = mask.data();
  const std::int64_t rows = left.rows();
  auto loop = [&](auto a, auto b) {
    for (std::int64_t i = 0; i < rows; ++i) out[i] = apply(op, a(i), b(i));
  };
  // Two integral columns are compared exactly, signed against unsigned included: 2^53 and 2^53 + 1
  // differ here. Beside a float column both sides are read as doubles, and an integer 2^53 + 1
  // equals a float 2^53.
  if (is_integral(left) && is_integral(right)) {
    with_integer_reader(left, [&](auto a) { with_integer_reader(right, [&](auto b) { loop(a, b); }); });
  } else {
    with_number_reader(left, [&](auto a) { with_number_reader(right, [&](auto b) { loop(a, b); }); });
  }
  unknown_where_missing(left, mask);
  unknown_where_missing(right, mask);
}

void unknown_where_missing(const TableColumn& column, std::span<std::uint8_t> mask) {
  // Lets columns that cannot hold a missing value skip the row loop. Rows with a value are left as
  // they are, so calls for several columns add up.
  const bool may_miss = column.nullable() || column.type() == ColumnType::kFloat64 ||
                        column.type() == ColumnType::kDateTime || column.type() == ColumnType::kCategorical;
  if (!may_miss) return;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (!column.valid(row)) mask[static_cast<std::size_t>(row)] = kUnknownEntry;
  }
}

void mask_from_codes(const TableColumn& codes, std::span<const std::uint8_t> table, std::uint8_t missing,
                     std::span<std::uint8_t> mask) {
  const auto size = static_cast<std::int64_t>(table.size());
  const std::int64_t rows = codes.rows();
  std::uint8_t* out = mask.data();
  if (codes.type() == ColumnType::kCategorical) {
    const std::int32_t* values = codes.codes().data();
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::int64_t code = values[i];
      // A code outside the table gets `missing`, whether negative or too large: with a table of
      // {0, 1} the codes 1, -1, 2 give 1, `missing`, `missing`.
      out[i] = code >= 0 && code < size ? table[static_cast<std::size_t>(code)] : missing;
    }
    return;
  }
  if (codes.type() != ColumnType::kInt64) throw common::InvalidArgument("codes are a categorical or int64 column");
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t code = codes.int64(i);
    out[i] = code >= 0 && code < size ? table[static_cast<std::size_t>(code)] : missing;
  }
}

// Entries 0 (false), 1 (true) and 2 (unknown) joined by three-valued logic, as tables
// indexed by 3 * left + right (and by the entry for the negation).
constexpr std::uint8_t kAndTable[9] = {0, 0, 0, 0, 1, kUnknownEntry, 0, kUnknownEntry, kUnknownEntry};
// True or unknown is true (3 * 1 + 2 = 5, which holds 1), while false or unknown stays unknown
// (index 2). The table above has false at index 2: false and unknown is false.
constexpr std::uint8_t kOrTable[9] = {0, 1, kUnknownEntry, 1, 1, 1, kUnknownEntry, 1, kUnknownEntry};
// Unknown stays unknown, so a missing row satisfies neither a comparison nor its negation.
constexpr std::uint8_t kNotTable[3] = {1, 0, kUnknownEntry};

void and_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other) {
  // `other` needs as many entries as `mask`, and both may hold 0, 1 and 2 alone, or the index
  // leaves the table.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = kAndTable[3 * mask[i] + other[i]];
}

void or_into(std::span<std::uint8_t> mask, std::span<const std::uint8_t> other) {
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = kOrTable[3 * mask[i] + other[i]];
}

void negate(std::span<std::uint8_t> mask) {
  for (std::uint8_t& value : mask) value = kNotTable[value];
}

// Meant for the finished mask: settled before a `negate`, an unknown row would become 0 and then
// 1, and a missing value would count as a match.
void settle_unknown(std::span<std::uint8_t> mask) {
  for (std::uint8_t& value : mask) value = value == 1 ? 1 : 0;
}

std::int64_t count_set(std::span<const std::uint8_t> mask) {
  std::int64_t count = 0;
  for (std::uint8_t value : mask) count += value != 0;
  return count;
}

// Row numbers come out in ascending order, as many as `count_set` gives for the same mask.
std::vector<std::int64_t> set_positions(std::span<const std::uint8_t> mask) {
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) positions.push_back(static_cast<std::int64_t>(i));
  }
  return positions;
}

}  // namespace pellar::core::datasets
