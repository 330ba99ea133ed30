/*
 * Parses, prints and orders semantic versions. `parse` peels the text from the right, build part
 * first, then pre-release, and what remains must be exactly three numbers. An empty pre-release or
 * build string means the part is absent, which works because parsing rejects empty identifiers.
 * `compare` relies on the checks made by `parse`, notably the ban on leading zeros.
 */
#include "engine/utils/semantic_version.hpp"

#include <algorithm>
#include <vector>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::engine::utils {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// The parts are views into the caller's text and must not outlive it. Empty pieces are kept, so ""
// gives one empty part and "1..2" gives three, which lets callers reject them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A numeric identifier: digits, no leading zero unless it is "0".
bool parse_number(std::string_view s, std::uint64_t& out) {
  // Nineteen digits is the longest length that always fits: 9999999999999999999 is below 2^64,
  // while some twenty-digit numbers are not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = 0;
  for (char c : s) out = out * 10 + static_cast<std::uint64_t>(c - '0');
  return true;
}

// The flag is set for pre-release parts and clear for build parts: "01" is refused in the former
// and accepted in the latter, while "0a" passes in both because it is not all digits.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  for (std::string_view part : split_dots(s)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

int compare_prerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release outranks its pre-releases
  if (b.empty()) return -1;
  std::vector<std::string_view> left = split_dots(a);
  std::vector<std::string_view> right = split_dots(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool left_numeric = all_digits(left[i]);
    bool right_numeric = all_digits(right[i]);
    if (left_numeric && right_numeric) {
      // Without leading zeros the longer number is the larger, so 9 sorts before 10 without
      // conversion, and identifiers of any length compare without overflow. At equal length, text
      // order is numeric order.
      if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
      int c = left[i].compare(right[i]);
      if (c != 0) return c < 0 ? -1 : 1;
    } else if (left_numeric != right_numeric) {
      // A numeric identifier ranks below an alphanumeric one, so "1" comes before "alpha".
      return left_numeric ? -1 : 1;
    } else {
      int c = left[i].compare(right[i]);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  // When the shared identifiers are equal, the longer list wins: "alpha" comes before "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
  auto invalid = [&]() { return common::InvalidArgument(common::str_cat(text, " is not valid SemVer string")); };
  std::string_view rest = text;
  SemanticVersion version;
  // The build part must be cut off first because it may contain hyphens: "1.0.0+a-b" has the build
  // "a-b" and no pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) throw invalid();
    version.build_ = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Splitting at the first hyphen keeps later ones in the part, so "1.0.0-a-b" has the pre-release
  // "a-b".
  if (std::size_t hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    std::string_view prerelease = rest.substr(hyphen + 1);
    if (!valid_identifiers(prerelease, true)) throw invalid();
    version.prerelease_ = std::string(prerelease);
    rest = rest.substr(0, hyphen);
  }
  std::vector<std::string_view> numbers = split_dots(rest);
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major_) || !parse_number(numbers[1], version.minor_) ||
      !parse_number(numbers[2], version.patch_)) {
    throw invalid();
  }
  return version;
}

std::string SemanticVersion::text() const {
  std::string out = common::str_cat(major_, ".", minor_, ".", patch_);
  if (!prerelease_.empty()) out += "-" + prerelease_;
  if (!build_.empty()) out += "+" + build_;
  return out;
}

// Can return 0 for versions that `==` tells apart, such as "1.0.0+a" and "1.0.0+b", so the two
// must not be interchanged.
int SemanticVersion::compare(const SemanticVersion& other) const {
  if (major_ != other.major_) return major_ < other.major_ ? -1 : 1;
  if (minor_ != other.minor_) return minor_ < other.minor_ ? -1 : 1;
  if (patch_ != other.patch_) return patch_ < other.patch_ ? -1 : 1;
  return compare_prerelease(prerelease_, other.prerelease_);
}

}  // namespace pellar::engine::utils
