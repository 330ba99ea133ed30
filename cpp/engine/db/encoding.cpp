/*
 * Turns bytes into Ascii85 text: four bytes are read as one big-endian number and written as five
 * base-85 digits, most significant first.
 */
#include "engine/db/encoding.hpp"

#include <algorithm>
#include <cstdint>

namespace pellar::engine::db {

std::string ascii85(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0U);
    }
    // Only a full group shortens to "z"; a lone zero byte becomes "!!", so its length is not lost.
    if (n == 4 && group == 0) {
      text.push_back('z');
      continue;
    }
    char digits[5];
    for (int j = 4; j >= 0; --j) {
      digits[j] = static_cast<char>(33 + group % 85);
      group /= 85;
    }
    // A zero-padded tail of n bytes keeps n + 1 digits: the single byte 0x01 becomes "!<".
    text.append(digits, n + 1);
  }
  return text;
}

}  // namespace pellar::engine::db
