/*
 * Builds JSON string literals by appending to a caller's buffer, whose earlier contents stay in
 * place. The ASCII writer decodes UTF-8 into code points and passes each to the escaper, while the
 * other writer works byte by byte and calls the escaper only for bytes that need it.
 */
#include "common/json_text.hpp"

#include <cstddef>
#include <cstdint>

namespace pellar::common {
namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

}  // namespace

void append_json_escaped(std::string& out, char32_t point) {
  if (point >= U' ' && point <= U'~' && point != U'"' && point != U'\\') {
    out.push_back(static_cast<char>(point));
    return;
  }
  switch (point) {
    case U'"':
      out.append("\\\"");
      return;
    case U'\\':
      out.append("\\\\");
      return;
    case U'\n':
      out.append("\\n");
      return;
    case U'\r':
      out.append("\\r");
      return;
    case U'\t':
      out.append("\\t");
      return;
    case U'\b':
      out.append("\\b");
      return;
    case U'\f':
      out.append("\\f");
      return;
    default:
      break;
  }
  if (point >= 0x10000) {
    const std::uint32_t offset = static_cast<std::uint32_t>(point) - 0x10000;
    append_u_escape(out, 0xD800 | ((offset >> 10) & 0x3FF));
    append_u_escape(out, 0xDC00 | (offset & 0x3FF));
  } else {
    append_u_escape(out, static_cast<std::uint32_t>(point));
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      append_json_escaped(out, byte);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence (encoded surrogates included) into a code point.
    const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // The mask drops the length bits of the lead byte: C3 A9 starts as 0x03 and becomes 0xE9.
    std::uint32_t point = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    append_json_escaped(out, static_cast<char32_t>(point));
  }
  out.push_back('"');
}

void append_json_string_unicode(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of multi-byte sequences are 0x80 or above, so they never match here and pass through
    // whole.
    if (byte < 0x20 || c == '"' || c == '\\') {
      append_json_escaped(out, byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace pellar::common
