#include "common/secret_text.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace pellar::common {
namespace {

constexpr std::size_t kMinSecretSize = 4;
constexpr std::string_view kRedacted = "[redacted]";

// The secret as a JSON text writes it when it escapes every character beyond ASCII (with
// or without the solidus escaped); the character-by-character match below covers the
// other forms.
std::vector<std::string> escaped_forms(std::string_view secret) {
  std::string json;
  append_json_string(json, secret);
  json = json.substr(1, json.size() - 2);  // without its quotes
  std::string json_both;
  for (char c : json) json_both += c == '/' ? std::string("\\/") : std::string(1, c);
  std::vector<std::string> forms{json, json_both};
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that `count` hexadecimal digits at `at` spell, if they do.
std::optional<unsigned> hex_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

char json_short_escape(unsigned char byte) {
  switch (byte) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// The lengths of the HTML character references from `at` that write the ASCII byte `byte`
// (&quot; &amp; &lt; &gt; &apos;, or a decimal or hexadecimal number).
std::vector<std::size_t> html_entity_at(std::string_view text, std::size_t at, unsigned char byte) {
  std::vector<std::size_t> lengths;
  if (byte >= 0x80) return lengths;
  constexpr std::pair<char, std::string_view> kNamed[] = {
      {'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"}};
  for (const auto& [named, entity] : kNamed) {
    if (named == static_cast<char>(byte) && text.substr(at, entity.size()) == entity) lengths.push_back(entity.size());
  }
  if (text.substr(at, 2) != "&#") return lengths;
  const bool hexadecimal = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
  std::size_t end = at + (hexadecimal ? 3 : 2);
  unsigned value = 0;
  const std::size_t digits_from = end;
  while (end < text.size() && end - digits_from < 6) {
    const int digit = hex_value(text[end]);
    if (digit < 0 || (!hexadecimal && digit > 9)) break;
    value = value * (hexadecimal ? 16 : 10) + static_cast<unsigned>(digit);
    ++end;
  }
  if (end > digits_from && end < text.size() && text[end] == ';' && value == byte) lengths.push_back(end + 1 - at);
  return lengths;
}

// Each length of the characters of `text` from `at` that write the byte `byte`: as it is,
// percent-encoded (either case of hexadecimal digit, a space also as '+'), JSON-escaped
// (a short escape, or \u00XX for an ASCII byte) or as an HTML character reference. A
// backslash may be the byte itself or the start of an escape, so there may be two.
std::vector<std::size_t> byte_written_at(std::string_view text, std::size_t at, unsigned char byte) {
  std::vector<std::size_t> lengths;
  if (at >= text.size()) return lengths;
  const char c = text[at];
  if (static_cast<unsigned char>(c) == byte || (c == '+' && byte == ' ')) lengths.push_back(1);
  if (c == '%') {
    const std::optional<unsigned> value = hex_at(text, at + 1, 2);
    if (value && *value == byte) lengths.push_back(3);
  }
  if (c == '&') {
    for (std::size_t length : html_entity_at(text, at, byte)) lengths.push_back(length);
  }
  if (c == '\\' && at + 1 < text.size()) {
    const char escape = json_short_escape(byte);
    if (escape != 0 && text[at + 1] == escape) lengths.push_back(2);
    if (text[at + 1] == 'u' && byte < 0x80) {
      const std::optional<unsigned> value = hex_at(text, at + 2, 4);
      if (value && *value == byte) lengths.push_back(6);
    }
  }
  return lengths;
}

// The length of the longest writing of the secret from `at` in any mix of those forms, or
// 0. The positions that the secret's first bytes can reach are followed together.
std::size_t secret_written_at(std::string_view text, std::size_t at, std::string_view secret) {
  std::vector<std::size_t> reached{at};
  for (char c : secret) {
    std::vector<std::size_t> next;
    for (std::size_t from : reached) {
      for (std::size_t length : byte_written_at(text, from, static_cast<unsigned char>(c)))
        next.push_back(from + length);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    if (next.empty()) return 0;
    reached = std::move(next);
  }
  return reached.back() - at;
}

}  // namespace

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.size() < kMinSecretSize) return text;
  // Longest first, so that a form is never left half replaced by a shorter one inside it.
  for (const std::string& form : escaped_forms(secret)) {
    std::size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
      text.replace(at, form.size(), kRedacted);
      at += kRedacted.size();
    }
  }
  // The secret itself, and its JSON text for a message that quotes a JSON text inside
  // another (the vendor's error that repeats the request, say).
  std::string quoted;
  append_json_string_unicode(quoted, secret);
  quoted = quoted.substr(1, quoted.size() - 2);
  std::vector<std::string> secrets{quoted, std::string(secret)};
  if (secrets[0] == secrets[1]) secrets.pop_back();
  std::string scrubbed;
  for (const std::string& written : secrets) {
    scrubbed.clear();
    scrubbed.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = secret_written_at(text, at, written);
      if (length > 0) {
        scrubbed += kRedacted;
        at += length;
      } else {
        scrubbed += text[at++];
      }
    }
    text = scrubbed;
  }
  return text;
}

}  // namespace pellar::common
