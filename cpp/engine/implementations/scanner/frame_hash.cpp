/*
 * Builds the text pieces that describe a frame's position, and the fixed-width hash of such text.
 */
#include "engine/implementations/scanner/frame_hash.hpp"

#include <charconv>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace pellar::engine::implementations::scanner {

std::string xxh64_hex(std::initializer_list<std::string_view> parts, std::uint64_t seed) {
  XXH64_state_t state;
  XXH64_reset(&state, seed);
  // Feeding the parts one after another gives the hash of their joined text without building it.
  for (std::string_view part : parts) XXH64_update(&state, part.data(), part.size());
  std::uint64_t hash = XXH64_digest(&state);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Digits are written from the last place back, so leading zeros stay: 0x1f ends as fourteen
  // zeros and "1f".
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
  return text;
}

std::string frame_hash_suffix(long line, int last_instruction, std::uintptr_t code_id) {
  std::string numbers;
  numbers.reserve(64);
  auto append = [&numbers](auto value) {
    // A 64-bit number takes at most 20 characters, sign included, so to_chars cannot run out of
    // room.
    char digits[24];
    numbers.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  append(line);
  numbers += ", ";
  append(last_instruction);
  numbers += ", ";
  append(code_id);
  numbers += ')';
  return numbers;
}

std::string profile_line_text(int line) { return line < 0 ? std::string("None") : std::to_string(line); }

std::string profile_hash_end(int last_instruction) { return std::to_string(last_instruction) + ")"; }

}  // namespace pellar::engine::implementations::scanner
