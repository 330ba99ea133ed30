#pragma once

#include <string>
#include <string_view>

namespace pellar::common {

// JSON string literals written the way Python's `json.dumps` writes them by default
// (ASCII only): printable ASCII as it is, the short escapes for quote, backslash and the
// five control characters that have one, and \uXXXX (a surrogate pair beyond the basic
// plane) for every other code point. The one writer of JSON strings of the code base.

/// Appends the escaped form of one code point, without quotes.
void append_json_escaped(std::string& out, char32_t point);

/// Appends `text` (UTF-8; encoded surrogates allowed) as a quoted JSON string literal.
void append_json_string(std::string& out, std::string_view text);

/// Appends `text` as `json.dumps(text, ensure_ascii=False)` writes it: quote, backslash and
/// the control characters escaped, every other byte as it is.
void append_json_string_unicode(std::string& out, std::string_view text);

}  // namespace pellar::common
