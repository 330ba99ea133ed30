#include "engine/implementations/test_recommenders/text_probes.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

namespace pellar::engine::implementations::test_recommenders {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

/// White space as Python's `re` reads `\s` in ASCII text: the C white space and the four
/// information separators U+001C..U+001F.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

bool is_separator(char c) {
  static constexpr std::string_view kMarks = "-_.:|/\\;,";
  return kMarks.find(c) != std::string_view::npos || is_space(c);
}

/// `str.isupper` (or `islower` with `upper` false) for ASCII text: some cased letter, and
/// none of the other case.
bool in_case(std::string_view text, bool upper) {
  bool cased = false;
  for (char c : text) {
    if (upper ? is_lower(c) : is_upper(c)) return false;
    if (upper ? is_upper(c) : is_lower(c)) cased = true;
  }
  return cased;
}

/// Consumes a non-empty run of characters `allowed` accepts from `at`; false for none.
template <class Allowed>
bool run_of(std::string_view text, std::size_t& at, Allowed allowed) {
  const std::size_t start = at;
  while (at < text.size() && allowed(text[at])) ++at;
  return at > start;
}

bool is_email(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t at = 0;
  auto local = [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '+' || c == '-'; };
  auto label = [](char c) { return is_alnum(c) || c == '-'; };
  auto rest = [](char c) { return is_alnum(c) || c == '-' || c == '.'; };
  if (!run_of(text, at, local) || at >= text.size() || text[at] != '@') return false;
  ++at;
  // The domain label may not run over the dot before the rest: the label takes no dots.
  if (!run_of(text, at, label) || at >= text.size() || text[at] != '.') return false;
  ++at;
  return run_of(text, at, rest) && at == text.size();
}

/// Longest mantissa and largest exponent read natively: a double holds any such number
/// (at most 10^295) without the overflow or the integer widening that pandas' parser
/// decides for itself.
constexpr std::size_t kMaxMantissaDigits = 15;
constexpr long kMaxExponent = 280;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The C white space pandas' parser skips around a number.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The letters of the spellings only pandas decides: "inf", "infinity", "nan".
bool in_special_spelling(char c) {
  static constexpr std::string_view kLetters = "infinityaINFINITYA";
  return kLetters.find(c) != std::string_view::npos;
}

/// How one text converts: a plain decimal number, a text no number is spelled with, or
/// neither (left to pandas).
NumericCells numeric_text(std::string_view text) {
  while (!text.empty() && is_c_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c_space(text.back())) text.remove_suffix(1);
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  bool dot = false;
  for (; at < text.size() && (is_digit(text[at]) || (text[at] == '.' && !dot)); ++at) {
    if (text[at] == '.') {
      dot = true;
    } else {
      ++digits;
    }
  }
  bool plain = digits > 0 && digits <= kMaxMantissaDigits;
  if (plain && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    long exponent = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      if (++exponent_digits <= 4) exponent = exponent * 10 + (text[at] - '0');
    }
    plain = exponent_digits > 0 && exponent_digits <= 4 && exponent <= kMaxExponent;
  }
  if (plain && at == text.size()) return NumericCells::kAll;
  if (text.empty()) return NumericCells::kNotAll;
  // A printable character outside every number's spelling fails the conversion.
  bool undecided = false;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code > 0x7e) return NumericCells::kUndecided;
    const bool spelling =
        is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || in_special_spelling(c);
    if (!spelling) return NumericCells::kNotAll;
    undecided = true;
  }
  return undecided ? NumericCells::kUndecided : NumericCells::kNotAll;
}

}  // namespace

NumericCells numeric_cells(const TextCells& cells) {
  NumericCells answer = NumericCells::kAll;
  for (const std::optional<std::string>& cell : cells) {
    if (!cell) return NumericCells::kNotAll;
    const NumericCells one = numeric_text(*cell);
    if (one == NumericCells::kNotAll) return one;
    if (one == NumericCells::kUndecided) answer = one;
  }
  return answer;
}

std::optional<bool> distinct_cells(const TextCells& cells) {
  std::unordered_set<std::string_view> seen;
  std::size_t missing = 0;
  for (const std::optional<std::string>& cell : cells) {
    if (!cell) {
      if (++missing > 1) return std::nullopt;
      continue;
    }
    if (!seen.insert(*cell).second) return false;
  }
  return true;
}

bool is_valid_uuid(std::string_view input) {
  std::string text(input);
  for (std::string_view prefix : {std::string_view("urn:"), std::string_view("uuid:")}) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) {
      text.erase(at, prefix.size());
    }
  }
  std::size_t first = text.find_first_not_of("{}");
  std::size_t last = text.find_last_not_of("{}");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    ++digits;
  }
  return digits == 32;
}

bool all_uuids(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return is_valid_uuid(text); });
}

bool one_letter_case(const TextCells& cells) {
  for (bool upper : {true, false}) {
    bool all = std::all_of(cells.begin(), cells.end(),
                           [upper](const std::optional<std::string>& cell) { return !cell || in_case(*cell, upper); });
    if (all) return true;
  }
  return false;
}

bool all_separated(const TextCells& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::optional<std::string>& cell) {
    return !cell || std::any_of(cell->begin(), cell->end(), is_separator);
  });
}

bool all_emails(const TextCells& cells) {
  return std::all_of(cells.begin(), cells.end(),
                     [](const std::optional<std::string>& cell) { return cell && is_email(*cell); });
}

bool ascii_only(const TextCells& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::optional<std::string>& cell) {
    return !cell ||
           std::all_of(cell->begin(), cell->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  });
}

}  // namespace pellar::engine::implementations::test_recommenders
