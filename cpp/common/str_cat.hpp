#pragma once

#include <sstream>
#include <string>
#include <utility>

namespace pellar::common {

/// Concatenates any streamable values into one string (g++ 12 has no <format>).
template <typename... Args>
std::string str_cat(Args&&... args) {
  std::ostringstream out;
  (out << ... << std::forward<Args>(args));
  return out.str();
}

}  // namespace pellar::common
