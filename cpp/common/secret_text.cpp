#include "common/secret_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_text.hpp"

namespace pellar::common {
namespace {

constexpr std::size_t kMinSecretSize = 4;

// The secret as a JSON text writes it (with or without the solidus escaped), and as
// percent-encoding writes it (upper- or lower-case hexadecimal digits).
std::vector<std::string> written_forms(std::string_view secret) {
  constexpr char kUpper[] = "0123456789ABCDEF";
  constexpr char kLower[] = "0123456789abcdef";
  std::string json, percent_upper, percent_lower;
  append_json_string_unicode(json, secret);
  json = json.substr(1, json.size() - 2);  // without its quotes
  for (char c : secret) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      percent_upper += c;
      percent_lower += c;
    } else {
      percent_upper += {'%', kUpper[byte >> 4], kUpper[byte & 0xF]};
      percent_lower += {'%', kLower[byte >> 4], kLower[byte & 0xF]};
    }
  }
  // A solidus may be escaped in a JSON text as well.
  std::string json_both;
  for (char c : json) json_both += c == '/' ? std::string("\\/") : std::string(1, c);
  std::vector<std::string> forms{std::string(secret), json, json_both, percent_upper, percent_lower};
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.size() < kMinSecretSize) return text;
  // Longest first, so that a form is never left half replaced by a shorter one inside it.
  for (const std::string& form : written_forms(secret)) {
    std::size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
      text.replace(at, form.size(), "[redacted]");
      at += 10;
    }
  }
  return text;
}

}  // namespace pellar::common
