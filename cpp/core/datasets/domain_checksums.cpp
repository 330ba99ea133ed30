/*
 * Writes checksum numbers as text and computes the hashes that go into them. The 128-bit
 * formatters share `digits_of`, signed values passing through `magnitude_of` first, and the three
 * vector overloads share `append_components`. Sums wrap in unsigned arithmetic, except in
 * `hex_of_sum`, which keeps the carry. Stored checksums depend on these exact characters, so a
 * change of separator, case or padding changes them.
 */
#include "core/datasets/domain_checksums.hpp"

#include <algorithm>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/value_text.hpp"

namespace pellar::core::datasets {

namespace {

std::string digits_of(Uint128 value, unsigned base) {
  if (value == 0) return "0";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  while (value != 0) {
    out.push_back(kDigits[static_cast<unsigned>(value % base)]);
    value /= base;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Negates in unsigned arithmetic, since the most negative value has no positive counterpart in the
// signed type.
Uint128 magnitude_of(Int128 value) {
  return value < 0 ? static_cast<Uint128>(0) - static_cast<Uint128>(value) : static_cast<Uint128>(value);
}

template <class T, class Append>
void append_components(std::string& out, std::span<const T> components, Append append) {
  out.push_back('[');
  bool first = true;
  for (const T& component : components) {
    if (!first) out += ", ";
    first = false;
    append(out, component);
  }
  out.push_back(']');
}

}  // namespace

std::string decimal_text(Uint128 value) { return digits_of(value, 10); }

// An unsigned sum smaller than an operand has wrapped. The largest 128-bit value plus 1 leaves low
// 0, written as "1" and 32 zeros; without the padding it would read "10".
std::string hex_of_sum(Uint128 a, Uint128 b) {
  const Uint128 low = a + b;
  if (low >= a) return digits_of(low, 16);
  // The carry is the 129th bit: "1" followed by all 32 digits of the low part.
  std::string digits = digits_of(low, 16);
  return "1" + std::string(32 - digits.size(), '0') + digits;
}

std::string signed_hex(Int128 value) { return (value < 0 ? "-" : "") + digits_of(magnitude_of(value), 16); }

std::string signed_decimal(Int128 value) { return (value < 0 ? "-" : "") + digits_of(magnitude_of(value), 10); }

// Keeps the low 64 bits: 2^63 becomes -2^63.
std::int64_t wrap_to_int64(Int128 value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<Uint128>(value)));
}

std::string prefixed_id(std::string_view prefix, std::string_view checksum) {
  return std::string(prefix) + std::string(checksum.substr(0, 8));
}

void append_vector_text(std::string& out, std::span<const double> components) {
  append_components(out, components, [](std::string& text, double value) { common::append_float_text(text, value); });
}

void append_vector_text(std::string& out, std::span<const float> components) {
  append_components(out, components, [](std::string& text, float value) { common::append_float32_text(text, value); });
}

void append_vector_text(std::string& out, std::span<const std::int64_t> components) {
  append_components(out, components,
                    [](std::string& text, std::int64_t value) { common::append_int_text(text, value); });
}

std::uint64_t names_hash(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += '|';
    joined += names[i];
  }
  return XXH64(joined.data(), joined.size(), 0);
}

// A split without rows returns before its names are hashed, so it adds nothing to a total. The
// cast makes the addition wrap modulo 2^64 instead of overflowing a signed value.
std::uint64_t spark_split_checksum(std::int64_t row_hash_sum, const std::vector<std::string>& names, bool has_rows) {
  if (!has_rows) return 0;
  return static_cast<std::uint64_t>(row_hash_sum) + names_hash(names);
}

// Fills from the right, one hex digit per four bits: 255 gives fourteen zeros and "ff".
std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace pellar::core::datasets
