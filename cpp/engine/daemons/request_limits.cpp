/*
 * Checks a request's size and nesting in one pass over its bytes.
 */
#include "engine/daemons/request_limits.hpp"

namespace pellar::engine::daemons {

std::string oversize_text(std::size_t max_bytes) {
  // The shift turns bytes into whole MiB: 67108864 >> 20 is 64.
  return "The request is larger than " + std::to_string(max_bytes >> 20) + " MiB.";
}

std::optional<std::string> request_limit_error(std::string_view payload, std::size_t max_bytes, std::size_t max_depth) {
  if (payload.size() > max_bytes) {
    return oversize_text(max_bytes);
  }
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 512, the 513th open bracket is refused.
      if (++depth > max_depth) return "The request nests deeper than " + std::to_string(max_depth) + " levels.";
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace pellar::engine::daemons
