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
// "|", hashed with MD5, and the 128-bit digest numbers are summed modulo 2^128. The rows
// are read from a `Table` (table.hpp), so the work runs without Python.

using Uint128 = unsigned __int128;

/// How a column's values are stored.
enum class StorageKind { kSigned, kUnsigned, kFloat, kBool, kTimestamp, kText };

/// How a column's values are presented in a row: the frame's common value kind.
enum class Presentation { kOwn, kAsFloat };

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

/// Lower-case hexadecimal digits of a 128-bit number, without leading zeros ("0" for zero).
std::string to_hex(Uint128 value);

}  // namespace pellar::core::datasets
