#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {

// The content checksum of a table: each row's values are written as text, joined with
// "|", hashed with MD5, and the 128-bit digest numbers are summed modulo 2^128. Columns
// are read through `ColumnView`s over their buffers, so the work runs without Python.

using Uint128 = unsigned __int128;

/// How a column's values are stored.
enum class StorageKind { kSigned, kUnsigned, kFloat, kBool, kTimestamp, kText };

/// A read-only view of one column: a strided buffer, or texts formatted beforehand.
struct ColumnView {
  StorageKind kind = StorageKind::kText;
  const std::byte* data = nullptr;
  std::int64_t stride = 0;
  int itemsize = 0;
  std::int64_t nanoseconds_per_unit = 1;            // timestamps
  const std::vector<std::string>* texts = nullptr;  // kText
};

/// How a column's values are presented in a row: the frame's common value kind.
enum class Presentation { kOwn, kAsFloat };

/// The common kind of a row over these columns: all integers stay integers (unless a
/// 64-bit unsigned column sits beside a signed one), integers beside floats become floats,
/// every other mix keeps each value's own kind.
Presentation common_presentation(std::span<const ColumnView> columns);

/// Appends the text of one value of a column, as it stands in a row of that presentation.
void append_cell_text(std::string& out, const ColumnView& column, Presentation presentation, std::int64_t row);

/// Appends the text of one row (values joined by "|").
void append_row_text(std::string& out, std::span<const ColumnView> columns, Presentation presentation,
                     std::int64_t row);

/// The MD5 digest of `bytes` read as a big-endian 128-bit number.
Uint128 md5_number(std::string_view bytes);

/// The same with one digest context kept for many calls (one per thread).
class Md5Numbers {
 public:
  Md5Numbers();
  ~Md5Numbers();
  Md5Numbers(const Md5Numbers&) = delete;
  Md5Numbers& operator=(const Md5Numbers&) = delete;
  Uint128 number(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The sum modulo 2^128 of the row hashes of `rows` rows, computed on up to `threads` threads.
Uint128 frame_checksum(std::span<const ColumnView> columns, std::int64_t rows, unsigned threads);

/// Lower-case hexadecimal digits of a 128-bit number, without leading zeros ("0" for zero).
std::string to_hex(Uint128 value);

}  // namespace pellar::core::datasets
