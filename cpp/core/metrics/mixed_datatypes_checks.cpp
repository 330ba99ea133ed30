/*
 * Reads text entries by the rules of Python's strptime, float and uuid.UUID, and reduces typed
 * columns to a few counts. For dates, each default format is compiled into steps, match_steps
 * walks them with backtracking, and default_date_format accepts a match that uses the whole text
 * and names a real day. For typed columns, the facts are counted in parallel blocks whose totals
 * are added under a lock, and the functions at the end turn them into shares and counts. The
 * compiled formats and the C locale are the state that outlives a call; both are built on first
 * use and then only read.
 */
#include "core/metrics/mixed_datatypes_checks.hpp"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.hpp"

namespace pellar::core::metrics {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
// Takes a code point, so that a decoded character above 127 is compared whole. Callers holding a
// char go through unsigned char first, which keeps a negative char from turning into a huge code
// point.
bool alnum_ascii(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char fold(char c) { return upper_ascii(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// re's \s over ASCII (str.isspace(): the four separator controls included).
bool space_ascii(char c) { return (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= ' '); }

// The spaces int() and float() strip around a number: C's isspace, without those controls.
bool number_space(char c) { return (c >= '\t' && c <= '\r') || c == ' '; }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
int hex_value(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- strptime -------------------------------------------------------------------------

// The directives of the default formats, as _strptime's regular expressions read them.
enum class Token { kDay, kMonth, kYear4, kYear2, kMonthName, kMonthAbbr, kSpaces, kLiteral };

// One directive or character of a compiled format; `literal` has a meaning for kLiteral alone.
struct Step {
  Token token;
  char literal = 0;
};

// What a match has read so far. A failed alternative may leave its number here, and the next one
// that matches overwrites it, so the fields count only once match_steps has returned true.
struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"january",   "february", "march",    "april",
                                                          "may",       "june",     "july",     "august",
                                                          "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 12> kMonthAbbrs = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

// Only the text is folded, so `name` has to be lower case. `pos` must not exceed the text's
// length, or the unsigned subtraction would wrap.
bool name_at(std::string_view text, std::size_t pos, std::string_view name) {
  if (text.size() - pos < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (fold(text[pos + i]) != name[i]) return false;
  }
  return true;
}

// The caller has checked that both characters exist and are digits.
int two_digits(std::string_view text, std::size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); }

// Python's re.match: the alternatives of each directive in the pattern's order, the first
// that lets the rest match wins; the match may stop before the end of the text.
bool match_steps(const std::vector<Step>& steps, std::size_t index, std::string_view text, std::size_t pos,
                 Fields& fields, std::size_t& end) {
  // All steps are used up: `end` tells the caller how much of the text was read, which may be less
  // than all of it.
  if (index == steps.size()) {
    end = pos;
    return true;
  }
  const Step& step = steps[index];
  const std::size_t left = text.size() - pos;
  // Matches the remaining steps after `width` characters. A false result sends the current step on
  // to its next alternative.
  auto next = [&](std::size_t width) { return match_steps(steps, index + 1, text, pos + width, fields, end); };
  switch (step.token) {
    case Token::kLiteral:
      return left > 0 && text[pos] == step.literal && next(1);
    case Token::kSpaces: {
      std::size_t width = 0;
      while (width < left && space_ascii(text[pos + width])) ++width;
      // Takes the longest run of spaces first and gives one back at a time; at least one space is
      // required.
      for (; width > 0; --width) {
        if (next(width)) return true;
      }
      return false;
    }
    case Token::kYear4:
      if (left < 4 || !std::all_of(text.begin() + pos, text.begin() + pos + 4, digit)) return false;
      fields.year = two_digits(text, pos) * 100 + two_digits(text, pos + 2);
      return next(4);
    case Token::kYear2: {
      if (left < 2 || !digit(text[pos]) || !digit(text[pos + 1])) return false;
      const int year = two_digits(text, pos);
      // The POSIX pivot for two-digit years: 68 becomes 2068 and 69 becomes 1969.
      fields.year = year <= 68 ? 2000 + year : 1900 + year;
      return next(2);
    }
    case Token::kDay: {
      // 3[01] | [12]\d | 0[1-9] | [1-9] | " "[1-9]
      const char a = left > 0 ? text[pos] : 0;
      const char b = left > 1 ? text[pos + 1] : 0;
      // Two-digit days are tried before one-digit ones, and each is kept only if the rest of the
      // format matches too.
      if (a == '3' && (b == '0' || b == '1')) {
        fields.day = 30 + (b - '0');
        if (next(2)) return true;
      }
      if ((a == '1' || a == '2') && digit(b)) {
        fields.day = (a - '0') * 10 + (b - '0');
        if (next(2)) return true;
      }
      if (a == '0' && b >= '1' && b <= '9') {
        fields.day = b - '0';
        if (next(2)) return true;
      }
      if (a >= '1' && a <= '9') {
        fields.day = a - '0';
        if (next(1)) return true;
      }
      if (a == ' ' && b >= '1' && b <= '9') {
        fields.day = b - '0';
        if (next(2)) return true;
      }
      return false;
    }
    case Token::kMonth: {
      // 1[0-2] | 0[1-9] | [1-9]
      const char a = left > 0 ? text[pos] : 0;
      const char b = left > 1 ? text[pos + 1] : 0;
      // Trying the longer month first matters where no separator follows. With "%Y%m%d", "202411"
      // first reads month 11, leaves nothing for the day and fails; it then reads month 1 and day
      // 1.
      if (a == '1' && b >= '0' && b <= '2') {
        fields.month = 10 + (b - '0');
        if (next(2)) return true;
      }
      if (a == '0' && b >= '1' && b <= '9') {
        fields.month = b - '0';
        if (next(2)) return true;
      }
      if (a >= '1' && a <= '9') {
        fields.month = a - '0';
        if (next(1)) return true;
      }
      return false;
    }
    case Token::kMonthName:
    case Token::kMonthAbbr: {
      const auto& names = step.token == Token::kMonthName ? kMonthNames : kMonthAbbrs;
      // No name is a prefix of another, so at most one alternative matches.
      for (std::size_t m = 0; m < names.size(); ++m) {
        if (name_at(text, pos, names[m])) {
          fields.month = static_cast<int>(m) + 1;
          return next(names[m].size());
        }
      }
      return false;
    }
  }
  return false;
}

// Turns a format into steps. A blank in the format becomes kSpaces, which accepts one or more
// spaces in the text, and a character outside a directive has to appear exactly as written.
std::vector<Step> compile(std::string_view format) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      switch (format[++i]) {
        case 'd':
          steps.push_back({Token::kDay});
          break;
        case 'm':
          steps.push_back({Token::kMonth});
          break;
        case 'Y':
          steps.push_back({Token::kYear4});
          break;
        case 'y':
          steps.push_back({Token::kYear2});
          break;
        case 'B':
          steps.push_back({Token::kMonthName});
          break;
        case 'b':
          steps.push_back({Token::kMonthAbbr});
          break;
        default:
          break;
      }
    } else if (c == ' ') {
      steps.push_back({Token::kSpaces});
    } else {
      steps.push_back({Token::kLiteral, c});
    }
  }
  return steps;
}

// The order is part of the result, since default_date_format returns the index of the first format
// that fits: "01/02/2024" is read day first (index 1), while "03/25/2024" has no month 25 and
// falls to the month-first format (index 2). The list is compiled once, on the first call.
const std::vector<std::vector<Step>>& default_formats() {
  static const std::vector<std::vector<Step>> formats = [] {
    std::vector<std::vector<Step>> compiled;
    for (std::string_view format :
         {"%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y.%m.%d", "%B %d, %Y", "%d %b %Y", "%Y%m%d", "%d/%m/%y"}) {
      compiled.push_back(compile(format));
    }
    return compiled;
  }();
  return formats;
}

// The patterns let through days that a month lacks, such as 30 February, and this rejects them.
// The month must be 1 to 12, as it indexes the table; each default format has a month directive
// that sets it so.
bool calendar_date(const Fields& fields) {
  if (fields.year < 1 || fields.year > 9999) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By this rule 2000 is a leap year and 1900 is not.
  const bool leap = (fields.year % 4 == 0 && fields.year % 100 != 0) || fields.year % 400 == 0;
  const int days = kDays[fields.month - 1] + (fields.month == 2 && leap ? 1 : 0);
  return fields.day >= 1 && fields.day <= days;
}

// ---- int(text, 16) and float(text) ---------------------------------------------------------

std::string_view strip_spaces(std::string_view text) {
  while (!text.empty() && number_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && number_space(text.back())) text.remove_suffix(1);
  return text;
}

// int(text, 16) succeeds. uuid.UUID has removed every hyphen before, so a sign can only
// be "+" and the value is never negative.
bool reads_as_hex(std::string_view text) {
  // The order follows int(): spaces, then the sign, then the "0x" prefix, then digits with single
  // underscores between them.
  text = strip_spaces(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (!text.empty() && text.front() == '_') text.remove_prefix(1);  // one underscore after the prefix
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  char previous = 0;
  for (char c : text) {
    // An underscore fails when it follows another one; any other character fails when it is no
    // hexadecimal digit.
    if (c == '_' ? previous == '_' : hex_value(c) < 0) return false;
    previous = c;
  }
  return true;
}

// Removes each occurrence of `from`, putting nothing in its place. The search goes on behind each
// find and does not rescan the joined text, as str.replace works. `from` must not be empty,
// because `start` would then never advance.
std::string replace_all(std::string text, std::string_view from) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
    out.append(text, start, found - start);
    start = found + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

// `lower` has to be in lower case. Equal lengths make this a whole match, not a prefix match.
bool equals_folded(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && name_at(text, 0, lower);
}

// Uses a "C" locale of its own, so the decimal point stays "." whatever locale the process has
// set. The locale object is created once and kept for the life of the process.
double c_strtod(const std::string& text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

// The cast is needed where char is signed, since bytes from 0x80 up would otherwise be negative
// and pass the comparison.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Gives the index of the first default format that reads the whole text as a real date, or -1.
// "2024-01-05 10:00" matches the first format for 10 of its 16 characters and is therefore refused
// there, and no later format takes it.
int default_date_format(std::string_view text) {
  const auto& formats = default_formats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    Fields fields;
    std::size_t end = 0;
    // A match that stops short is "unconverted data remains": no second attempt.
    if (match_steps(formats[i], 0, text, 0, fields, end) && end == text.size() && calendar_date(fields)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Follows the steps of uuid.UUID in their order: "urn:" and "uuid:" are removed wherever they
// stand, then braces at both ends, then all hyphens. Hyphens may thus stand anywhere, and "{"
// inside the text makes it fail.
bool uuid_text(std::string_view text) {
  std::string hex = replace_all(replace_all(std::string(text), "urn:"), "uuid:");
  std::string_view view = hex;
  while (!view.empty() && (view.front() == '{' || view.front() == '}')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == '{' || view.back() == '}')) view.remove_suffix(1);
  std::string digits;
  for (char c : view) {
    if (c != '-') digits.push_back(c);
  }
  // The length counts each character that is left, including a sign, a prefix or underscores,
  // before the digits are examined.
  return digits.size() == 32 && reads_as_hex(digits);
}

// Checks the grammar of Python's float() by hand and leaves only the conversion to strtod, which
// by itself would also take forms such as hexadecimal floats. Text that is no number gives
// nothing; "nan" and "inf" give a value.
std::optional<double> float_text(std::string_view text) {
  // Underscores only between two digits; then surrounding spaces go.
  std::string cleaned;
  char previous = 0;
  for (char c : text) {
    if (c == '_') {
      // "1_000" becomes "1000". A leading underscore fails because `previous` starts as 0, and in
      // "1__0" the second one fails because it follows an underscore.
      if (!digit(previous)) return std::nullopt;
    } else {
      if (previous == '_' && !digit(c)) return std::nullopt;
      cleaned.push_back(c);
    }
    previous = c;
  }
  // A final underscore has no digit after it, which the loop cannot notice.
  if (previous == '_') return std::nullopt;
  std::string_view body = strip_spaces(cleaned);
  double sign = 1.0;
  std::string_view unsigned_body = body;
  if (!unsigned_body.empty() && (unsigned_body.front() == '+' || unsigned_body.front() == '-')) {
    sign = unsigned_body.front() == '-' ? -1.0 : 1.0;
    unsigned_body.remove_prefix(1);
  }
  if (equals_folded(unsigned_body, "inf") || equals_folded(unsigned_body, "infinity")) return sign * HUGE_VAL;
  if (equals_folded(unsigned_body, "nan")) return std::nan("");
  // digits [. digits] | . digits, then [eE][+-]digits
  std::size_t i = 0;
  const std::size_t n = unsigned_body.size();
  std::size_t mantissa_digits = 0;
  while (i < n && digit(unsigned_body[i])) ++i, ++mantissa_digits;
  if (i < n && unsigned_body[i] == '.') {
    ++i;
    while (i < n && digit(unsigned_body[i])) ++i, ++mantissa_digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" are numbers, "." and
  // "e5" are not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < n && (unsigned_body[i] == 'e' || unsigned_body[i] == 'E')) {
    ++i;
    if (i < n && (unsigned_body[i] == '+' || unsigned_body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && digit(unsigned_body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Characters left over, as in "1.2.3" or "1 2", mean that the text as a whole is no number.
  if (i != n) return std::nullopt;
  // The string copy gives strtod the terminating zero that a view lacks. Multiplying by the sign
  // keeps "-0" as -0.0, and a number too large, such as "1e999", becomes infinity.
  return sign * c_strtod(std::string(unsigned_body));
}

// The finite test comes first because an infinity equals its own truncation.
bool is_integral(double value) { return std::isfinite(value) && std::trunc(value) == value; }

bool matches_default_email(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // $ before a final line feed
  auto local = [](char c) {
    return alnum_ascii(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
  };
  auto label = [](char c) { return alnum_ascii(static_cast<unsigned char>(c)) || c == '-'; };
  auto rest = [](char c) { return alnum_ascii(static_cast<unsigned char>(c)) || c == '-' || c == '.'; };
  // Neither class before "@" holds "@", nor the label a dot, so each split is forced.
  const std::size_t at = text.find('@');
  // Splitting at the first "@" is enough: a second one falls into the domain, where neither
  // `label` nor `rest` accepts it.
  if (at == std::string_view::npos || at == 0) return false;
  if (!std::all_of(text.begin(), text.begin() + at, local)) return false;
  const std::string_view domain = text.substr(at + 1);
  const std::size_t dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!std::all_of(domain.begin(), domain.begin() + dot, label)) return false;
  const std::string_view tail = domain.substr(dot + 1);
  return !tail.empty() && std::all_of(tail.begin(), tail.end(), rest);
}

// Collects the distinct code points of UTF-8 text that are not ASCII letters or digits, in
// ascending order. Accented letters are therefore included: "a-b é-" gives the space, "-" and "é".
// `out` is emptied first, so a caller can use one buffer for many entries.
void separator_code_points(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps a sequence that is cut short at the end of the text from reading past it.
    width = std::min(width, text.size() - i);
    char32_t code = width == 1 ? lead : width == 2 ? (lead & 0x1F) : width == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each continuation byte adds six bits: for "é" (C3 A9) the lead gives 3, and 3 * 64 + 41 is
    // 233, or U+00E9.
    for (std::size_t k = 1; k < width; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!alnum_ascii(code)) out.push_back(code);
    i += width;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Sets the first flag for upper case alone and the second for lower case alone. Mixed letters
// ("Ab") and text without letters ("12") both set neither, so the result does not tell these two
// apart.
TextCase ascii_case(std::string_view text) {
  const bool has_upper = std::any_of(text.begin(), text.end(), upper_ascii);
  const bool has_lower = std::any_of(text.begin(), text.end(), lower_ascii);
  return {has_upper && !has_lower, has_lower && !has_upper};
}

namespace {

// NumPy stores NaT, its missing date-time, as the smallest 64-bit integer.
constexpr std::int64_t kNotATime = std::numeric_limits<std::int64_t>::min();
// The rows a thread counts at least, so that a short column is counted on its caller's thread.
constexpr std::size_t kRowsPerBlock = std::size_t{1} << 17;

// Takes its own copy because it sorts; equal values are neighbours afterwards. The values must
// hold no NaN, which would break the sort's ordering.
template <typename T>
bool all_distinct(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// Whether no integer repeats: none can be distinct when the values span fewer numbers than
// there are values; over a span of a few numbers a value, each value's bit is marked; over a
// wider one a sorted copy is compared.
bool all_distinct_integers(std::span<const std::int64_t> values) {
  if (values.size() < 2) return true;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  // The span less one, in unsigned arithmetic, which holds any two 64-bit integers' distance.
  const std::uint64_t width = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
  // Five values from 10 to 13 have a width of 3, less than 4, so at least one of them repeats.
  if (width < values.size() - 1) return false;
  // This bound keeps the bitmap small: 1000 values allow a width of up to 8007, which takes 126
  // words, where a sorted copy would take 1000.
  if (width / 8 > values.size()) return all_distinct(std::vector<std::int64_t>(values.begin(), values.end()));
  // The extra word is needed because both ends count: a width of 64 means 65 possible values.
  std::vector<std::uint64_t> seen(static_cast<std::size_t>(width / 64 + 1), 0);
  for (const std::int64_t value : values) {
    const std::uint64_t at = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(*low);
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    // The bit is already set, so the value has occurred before.
    if ((seen[at / 64] & bit) != 0) return false;
    seen[at / 64] |= bit;
  }
  return true;
}

}  // namespace

// Counts the facts of integers, booleans and date-times, all held as 64-bit integers. `flags`,
// when given, needs one entry per value, and a nonzero flag marks a missing entry whose stored
// value does not count.
TypedColumnFacts typed_column_facts(TypedKind kind, std::span<const std::int64_t> values, bool uniqueness,
                                    std::span<const std::uint8_t> flags) {
  TypedColumnFacts facts;
  facts.rows = static_cast<std::int64_t>(values.size());
  if (!flags.empty()) {
    facts.missing = std::count_if(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    facts.non_numeric = facts.missing;
  }
  const auto flagged = [&](std::size_t i) { return !flags.empty() && flags[i] != 0; };
  std::int64_t lowest = 0;  // entries at the lowest value that are not flagged
  if (kind == TypedKind::kDatetime || kind == TypedKind::kInteger) {
    std::mutex lock;
    common::parallel_blocks(values.size(), kRowsPerBlock, [&](std::size_t begin, std::size_t end) {
      std::int64_t count = 0;
      // Flagged entries are left out here because they are already in `missing`; counting them
      // again would make shares exceed 1.
      for (std::size_t i = begin; i < end; ++i) count += values[i] == kNotATime && !flagged(i) ? 1 : 0;
      const std::lock_guard<std::mutex> hold(lock);
      lowest += count;
    });
  }
  switch (kind) {
    case TypedKind::kDatetime:
      // With 10 rows, 2 of them flagged and 1 other NaT, both `missing` and `unreadable_dates` are
      // 3.
      facts.missing += lowest;
      facts.unreadable_dates = facts.missing;
      facts.unique_integers = facts.rows == 0;  // a date-time is no number
      return facts;
    case TypedKind::kBoolean:
      facts.unreadable_dates = facts.rows;  // the date reader takes no truth value
      break;
    case TypedKind::kInteger:
      // The lowest integer is a valid number but reads as NaT when taken as a date, so it adds to
      // the unreadable dates and not to the missing entries.
      facts.unreadable_dates = facts.missing + lowest;
      break;
    case TypedKind::kFloat:
      break;
  }
  if (uniqueness) {
    // A missing entry settles the answer before the costlier search for repeats. For booleans the
    // width is at most 1, so three or more rows end at the width test.
    facts.unique_integers = facts.missing == 0 && all_distinct_integers(values);
  }
  return facts;
}

namespace {

// The facts of floats, entries flagged in `flags` (when given) missing; nothing at an entry
// not flagged that holds NaN, when `flags` are given.
std::optional<TypedColumnFacts> float_facts(std::span<const double> values, std::span<const std::uint8_t> flags,
                                            bool uniqueness) {
  // The nanosecond counts a float can stand for lie strictly between -2^63 and 2^63.
  constexpr double kLimit = 9223372036854775808.0;
  TypedColumnFacts facts;
  facts.rows = static_cast<std::int64_t>(values.size());
  // Counted without a branch per entry: NaN, which also lies outside the range, and entries
  // outside the range; a missing entry is counted once, whatever value lies under it.
  std::int64_t nan = 0;
  std::int64_t outside = 0;
  std::int64_t flagged = 0;
  std::int64_t flagged_nan = 0;
  std::int64_t flagged_outside = 0;
  std::mutex lock;
  common::parallel_blocks(values.size(), kRowsPerBlock, [&](std::size_t begin, std::size_t end) {
    // In order: NaN, outside the range, flagged, flagged and NaN, flagged and outside the range.
    // Each block fills its own array and takes the lock once, at its end.
    std::int64_t counts[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
      counts[0] += std::isnan(values[i]) ? 1 : 0;
      // Written as "not inside" so that NaN, which fails both comparisons, counts as outside.
      counts[1] += values[i] > -kLimit && values[i] < kLimit ? 0 : 1;
    }
    if (!flags.empty()) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::int64_t f = flags[i] != 0 ? 1 : 0;
        counts[2] += f;
        counts[3] += f & (std::isnan(values[i]) ? 1 : 0);
        counts[4] += f & (values[i] > -kLimit && values[i] < kLimit ? 0 : 1);
      }
    }
    const std::lock_guard<std::mutex> hold(lock);
    nan += counts[0];
    outside += counts[1];
    flagged += counts[2];
    flagged_nan += counts[3];
    flagged_outside += counts[4];
  });
  if (flags.empty()) {
    facts.missing = nan;
    flagged_outside = nan;  // NaN is the missing entry
  } else {
    // Some NaN is not flagged, so the flags do not cover the missing entries and no facts are
    // given.
    if (flagged_nan != nan) return std::nullopt;
    facts.missing = flagged;
  }
  // Takes missing entries out of the outside count, then adds each one once. For 1.5, NaN and
  // 1e300 without flags this is 2 - 1 + 1 = 2 unreadable dates.
  facts.unreadable_dates = outside - flagged_outside + facts.missing;
  facts.non_numeric = facts.missing;
  // -0.0 and 0.0 are one value, as Python's equality has it.
  if (facts.missing == 0 && uniqueness &&
      std::all_of(values.begin(), values.end(), [](double v) { return is_integral(v); })) {
    std::vector<double> copy(values.begin(), values.end());
    for (double& v : copy) v = v == 0.0 ? 0.0 : v;
    facts.unique_integers = all_distinct(std::move(copy));
  }
  return facts;
}

}  // namespace

// The dereference holds because float_facts returns nothing only when flags are given, and none
// are passed here.
TypedColumnFacts typed_column_facts(std::span<const double> values, bool uniqueness) {
  return *float_facts(values, {}, uniqueness);
}

// Gives nothing when an entry that is not flagged holds NaN. Empty `flags` mean that no flags are
// given, and NaN is then the missing entry.
std::optional<TypedColumnFacts> flagged_float_facts(std::span<const double> values, std::span<const std::uint8_t> flags,
                                                    bool uniqueness) {
  return float_facts(values, flags, uniqueness);
}

// Other kinds, unsigned integers ("u") among them, have no typed reading here and give nothing.
std::optional<TypedKind> typed_kind_of(std::string_view numpy_kind) {
  if (numpy_kind == "f") return TypedKind::kFloat;
  if (numpy_kind == "i") return TypedKind::kInteger;
  if (numpy_kind == "b") return TypedKind::kBoolean;
  if (numpy_kind == "M") return TypedKind::kDatetime;
  return std::nullopt;
}

double unreadable_date_share(const TypedColumnFacts& facts) {
  if (facts.rows == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(facts.unreadable_dates) / static_cast<double>(facts.rows);
}

// Missing entries share one answer and all the others a second one, so the count is 0 without
// rows, 1 when the entries are all missing or all present, and 2 for a mix.
std::int64_t typed_date_format_count(const TypedColumnFacts& facts) {
  return (facts.missing > 0 ? 1 : 0) + (facts.rows > facts.missing ? 1 : 0);
}

// Gives nothing without rows, which leaves the answer for an empty column to the caller, unlike
// the date share's NaN.
std::optional<double> non_numeric_share(const TypedColumnFacts& facts) {
  if (facts.rows == 0) return std::nullopt;
  return static_cast<double>(facts.non_numeric) / static_cast<double>(facts.rows);
}

}  // namespace pellar::core::metrics
