#pragma once

#include <string_view>

namespace pellar::common {

/// Compares two secrets in time that depends only on their lengths, not on where they differ.
inline bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace pellar::common
