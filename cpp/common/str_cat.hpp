#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace pellar::common {

/// Concatenates any streamable values into one string (g++ 12 has no <format>).
template <typename... Args>
std::string str_cat(Args&&... args) {
  std::ostringstream out;
  (out << ... << std::forward<Args>(args));
  return out.str();
}

/// The texts of a range joined by `separator`.
template <typename Texts>
std::string str_join(const Texts& texts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out.append(separator);
    first = false;
    out.append(text);
  }
  return out;
}

}  // namespace pellar::common
