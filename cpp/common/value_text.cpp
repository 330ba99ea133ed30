#include "common/value_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace pellar::common {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * month_index + 2) / 5 + 1;
  month = month_index < 10 ? month_index + 3 : month_index - 9;
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

void append_padded(std::string& out, std::uint64_t value, int width) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  for (int pad = width - static_cast<int>(end - buffer); pad > 0; --pad) out.push_back('0');
  out.append(buffer, end);
}

void append_date_time(std::string& out, std::int64_t seconds, std::int64_t sub_second_ns) {
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  if (year < 0) {
    out.push_back('-');
    append_padded(out, static_cast<std::uint64_t>(-year), 4);
  } else {
    append_padded(out, static_cast<std::uint64_t>(year), 4);
  }
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  out.push_back(' ');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day % 60), 2);
  if (sub_second_ns != 0) {
    out.push_back('.');
    if (sub_second_ns % 1000 == 0) {
      append_padded(out, static_cast<std::uint64_t>(sub_second_ns / 1000), 6);
    } else {
      append_padded(out, static_cast<std::uint64_t>(sub_second_ns), 9);
    }
  }
}

}  // namespace

namespace {

template <class Float>
void append_shortest_text(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, then the interpreter's layout rule.
  char buffer[40];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;
  const char* cursor = buffer;
  if (*cursor == '-') {
    out.push_back('-');
    ++cursor;
  }
  const char* exponent_mark = cursor;
  while (exponent_mark < end && *exponent_mark != 'e') ++exponent_mark;
  // The significant digits without the point (at most 17 for a double).
  char digits[40];
  int digit_count = 0;
  for (const char* p = cursor; p < exponent_mark; ++p) {
    if (*p != '.') digits[digit_count++] = *p;
  }
  int exponent = 0;
  const char* exponent_digits = exponent_mark + 1;
  const bool negative_exponent = exponent_digits < end && *exponent_digits == '-';
  if (exponent_digits < end && (*exponent_digits == '+' || *exponent_digits == '-')) ++exponent_digits;
  for (const char* p = exponent_digits; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;
  const auto count = static_cast<std::size_t>(digit_count);
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    } else if (digit_count <= exponent + 1) {
      out.append(digits, count);
      out.append(static_cast<std::size_t>(exponent + 1 - digit_count), '0');
      out += ".0";
    } else {
      const auto whole = static_cast<std::size_t>(exponent + 1);
      out.append(digits, whole);
      out.push_back('.');
      out.append(digits + whole, count - whole);
    }
    return;
  }
  out.push_back(digits[0]);
  if (digit_count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  append_padded(out, static_cast<std::uint64_t>(std::abs(exponent)), 2);
}

}  // namespace

namespace {

// The shortest decimal that reads back as a finite positive double, and among the shortest
// the nearest (ties to an even last digit), as significand * 10^exponent. The method is
// Giulietti's Schubfach: the value and the ends of its rounding interval are scaled by a
// 126-bit upper approximation of a power of ten, so one decimal length is tried at most
// twice without any division of big numbers.

constexpr int kLeastPowerOfTen = -324;
constexpr int kGreatestPowerOfTen = 292;
constexpr std::uint64_t kLow63 = (std::uint64_t{1} << 63) - 1;

// floor(e * log10(2)), floor(log10(3/4 * 2^e)) and floor(e * log2(10)) for the exponents a
// double reaches.
int floor_log10_pow2(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 661'971'961'083LL) >> 41); }
int floor_log10_three_quarters_pow2(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661'971'961'083LL - 274'743'187'321LL) >> 41);
}
int floor_log2_pow10(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 913'124'641'741LL) >> 38); }

// A non-negative whole number of any size, in 32-bit words, least significant first.
struct Big {
  std::vector<std::uint32_t> words;

  static Big of(std::uint32_t value) { return Big{{value}}; }
  int bits() const {
    for (std::size_t i = words.size(); i-- > 0;) {
      if (words[i] != 0) return static_cast<int>(i * 32) + 32 - std::countl_zero(words[i]);
    }
    return 0;
  }
  bool bit(int index) const {
    const auto word = static_cast<std::size_t>(index / 32);
    return word < words.size() && ((words[word] >> (index % 32)) & 1U) != 0;
  }
  void times(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& word : words) {
      carry += static_cast<std::uint64_t>(word) * factor;
      word = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) words.push_back(static_cast<std::uint32_t>(carry));
  }
  void twice_plus(bool one) {
    std::uint32_t carry = one ? 1U : 0U;
    for (std::uint32_t& word : words) {
      const std::uint32_t next = word >> 31;
      word = (word << 1) | carry;
      carry = next;
    }
    if (carry != 0) words.push_back(carry);
  }
  bool at_least(const Big& other) const {
    const std::size_t size = std::max(words.size(), other.words.size());
    for (std::size_t i = size; i-- > 0;) {
      const std::uint32_t a = i < words.size() ? words[i] : 0;
      const std::uint32_t b = i < other.words.size() ? other.words[i] : 0;
      if (a != b) return a > b;
    }
    return true;
  }
  void minus(const Big& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::int64_t value = static_cast<std::int64_t>(words[i]) - borrow -
                           static_cast<std::int64_t>(i < other.words.size() ? other.words[i] : 0);
      borrow = value < 0 ? 1 : 0;
      words[i] = static_cast<std::uint32_t>(value + (borrow << 32));
    }
  }
};

using Uint128 = unsigned __int128;

// For each k, g = floor(10^-k / 2^r) + 1 with r chosen so that 2^125 <= 10^-k / 2^r < 2^126,
// as its upper and lower 63 bits.
struct PowerTable {
  std::uint64_t g[kGreatestPowerOfTen - kLeastPowerOfTen + 1][2];

  PowerTable() {
    for (int k = kLeastPowerOfTen; k <= kGreatestPowerOfTen; ++k) {
      const int n = -k;
      Big power = Big::of(1);
      for (int i = 0; i < std::abs(n); ++i) power.times(10);
      const int length = power.bits();
      Uint128 quotient = 0;
      if (n >= 0) {
        // 10^n shifted to 126 bits: whole bits, truncated below.
        for (int i = 0; i < 126; ++i) {
          const int index = length - 1 - i;
          quotient = (quotient << 1) | (index >= 0 && power.bit(index) ? 1U : 0U);
        }
      } else {
        // 2^(125 + length) / 10^-n, one quotient bit at a time from the remainder 2^(length - 1).
        Big remainder = Big::of(1);
        for (int i = 1; i < length; ++i) remainder.twice_plus(false);
        for (int i = 0; i < 126; ++i) {
          remainder.twice_plus(false);
          const bool one = remainder.at_least(power);
          if (one) remainder.minus(power);
          quotient = (quotient << 1) | (one ? 1U : 0U);
        }
      }
      quotient += 1;
      g[k - kLeastPowerOfTen][0] = static_cast<std::uint64_t>(quotient >> 63);
      g[k - kLeastPowerOfTen][1] = static_cast<std::uint64_t>(quotient) & kLow63;
    }
  }
};

const PowerTable& power_table() {
  static const PowerTable table;
  return table;
}

std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<Uint128>(a) * b) >> 64);
}

// floor(g * cp / 2^126), its lowest bit set when the product had further bits.
std::uint64_t round_to_odd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  const std::uint64_t x1 = multiply_high(g0, cp);
  const std::uint64_t y0 = g1 * cp;
  const std::uint64_t y1 = multiply_high(g1, cp);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kLow63) + kLow63) >> 63);
}

struct Decimal {
  std::uint64_t significand;
  int exponent;
};

// The value c * 2^q (c below 2^53), its decimal scaled by a further 10^dk.
Decimal shortest_decimal(int q, std::uint64_t c, int dk) {
  constexpr std::uint64_t kLeastNormal = std::uint64_t{1} << 52;
  const std::uint64_t out = c & 1U;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl = 0;
  int k = 0;
  if (c != kLeastNormal || q == -1074) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  const int h = q + floor_log2_pow10(-k) + 2;
  const std::uint64_t* g = power_table().g[k - kLeastPowerOfTen];
  const std::uint64_t vb = round_to_odd(g[0], g[1], cb << h);
  const std::uint64_t vbl = round_to_odd(g[0], g[1], cbl << h);
  const std::uint64_t vbr = round_to_odd(g[0], g[1], cbr << h);
  const std::uint64_t s = vb >> 2;
  // Every candidate is weighed and the answer picked without a branch: which one wins is
  // taken at random from one value to the next.
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  const auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  const std::uint64_t nearest = cmp < 0 || (cmp == 0 && (s & 1U) == 0) ? s : t;
  std::uint64_t chosen = uin != win ? (uin ? s : t) : nearest;
  // One digit fewer, where the interval holds exactly one of its two neighbours.
  const std::uint64_t sp10 = 10 * (s / 10);
  const std::uint64_t tp10 = sp10 + 10;
  const bool upin = vbl + out <= sp10 << 2;
  const bool wpin = (tp10 << 2) + out <= vbr;
  chosen = s >= 100 && upin != wpin ? (upin ? sp10 : tp10) : chosen;
  return {chosen, k + dk};
}

// The eight decimal places of `value` (below 10^8) as eight characters in one word (the
// first place in its lowest byte), leading zeros included: the places are split in
// halves, quarters and eighths side by side.
[[gnu::always_inline]] inline std::uint64_t eight_places(std::uint32_t value) {
  const std::uint64_t halves = (value / 10000) | (static_cast<std::uint64_t>(value % 10000) << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & ((std::uint64_t{0x7f} << 32) | 0x7f);
  const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000f000f000f000fULL;
  const std::uint64_t eighths = tens | ((quarters - tens * 10) << 8);
  return eighths + 0x3030303030303030ULL;
}

// The 17 decimal places of a significand below 10^17, held in registers: the first place,
// then the next eight and the last eight as words. Written where they go rather than in a
// buffer read back, since a read across several smaller writes waits for them to land.
struct SeventeenPlaces {
  char first;
  std::uint64_t middle;
  std::uint64_t last;

  explicit SeventeenPlaces(std::uint64_t value) {
    const std::uint64_t upper = value / 100'000'000;
    first = static_cast<char>('0' + upper / 100'000'000);
    middle = eight_places(static_cast<std::uint32_t>(upper % 100'000'000));
    last = eight_places(static_cast<std::uint32_t>(value % 100'000'000));
  }
  void write(char* out) const {
    out[0] = first;
    std::memcpy(out + 1, &middle, 8);
    std::memcpy(out + 9, &last, 8);
  }
  // The zeros at the end (at most 16: the significand is not zero).
  int trailing_zeros() const {
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
    return (last ^ kZeros) != 0 ? std::countl_zero(last ^ kZeros) / 8 : 8 + std::countl_zero(middle ^ kZeros) / 8;
  }
};

// A positive normal double.
Decimal shortest_decimal(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  return shortest_decimal(biased - 1075, fraction | (std::uint64_t{1} << 52), 0);
}

// A subnormal value (rare) through the standard library's shortest scientific text, which
// it writes as [-]d[.ddd]e-3xx.
char* write_subnormal_text(char* out, double value) {
  char buffer[40];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  return std::copy(static_cast<const char*>(buffer), end, out);
}

// A value that is not a normal double with a fraction: NaN, an infinity, zero, a whole
// number or a subnormal value (kept apart so that the common case stays small).
[[gnu::noinline]] char* write_unusual_float_text(char* out, double value) {
  if (std::isnan(value)) return std::copy_n("nan", 3, out);
  if (std::isinf(value)) return value > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
  if (value == 0.0) return std::signbit(value) ? std::copy_n("-0.0", 4, out) : std::copy_n("0.0", 3, out);
  // A whole number below 2^53 is exact and its neighbours lie within one: its shortest
  // digits are its integer digits, written positionally with ".0".
  if (std::fabs(value) < 0x1p53) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) {
      out = std::to_chars(out, out + kFloatTextSize, whole).ptr;
      *out++ = '.';
      *out++ = '0';
      return out;
    }
  }
  return write_subnormal_text(out, value);
}

// The layouts other than positional below 10, from the significand's places.
[[gnu::noinline]] char* write_other_float_layout(char* out, const SeventeenPlaces& places, int skip, int count,
                                                 int exponent) {
  // A buffer of four zeros and the places; its tail is padding for the fixed runs.
  char buffer[64];
  std::memcpy(buffer, "0000", 4);
  places.write(buffer + 4);
  std::memset(buffer + 21, '0', 32);
  const int lead = 4 + skip;
  if (exponent > 0 && exponent < 16 && count - 1 > exponent) {
    std::memcpy(out, buffer + lead, 16);
    out += exponent + 1;
    *out++ = '.';
    std::memcpy(out, buffer + lead + exponent + 1, 24);
    return out + (count - 1 - exponent);
  }
  const char* digits = buffer + lead;
  if (exponent >= 0 && exponent < 16) {
    // A whole number of 2^53 or more: its digits, then zeros.
    out = std::copy_n(digits, count, out);
    out = std::fill_n(out, exponent + 1 - count, '0');
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  // Scientific: a sign and at least two exponent digits.
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    out = std::copy_n(digits + 1, count - 1, out);
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

}  // namespace

char* write_float_text(char* out, double value) {
  const double magnitude = std::fabs(value);
  // NaN fails both comparisons.
  if (!(magnitude >= 0x1p-1022 && magnitude <= std::numeric_limits<double>::max()) ||
      (magnitude < 0x1p53 && static_cast<double>(static_cast<std::int64_t>(value)) == value)) {
    return write_unusual_float_text(out, value);
  }
  // The sign is written always and kept for a negative value: a branch on it would be
  // taken at random down most columns.
  *out = '-';
  out += std::signbit(value) ? 1 : 0;
  const Decimal decimal = shortest_decimal(magnitude);
  // The significand's 17 places (leading zeros included): the digits start at `skip` (one
  // place further for a 16-digit significand) and end before the trailing zeros.
  const SeventeenPlaces places(decimal.significand);
  const int skip = decimal.significand < 10'000'000'000'000'000ULL ? 1 : 0;
  const int count = 17 - places.trailing_zeros() - skip;  // the significant digits
  const int exponent = decimal.exponent + 16 - skip;
  // The interpreter's layout: positional for decimal exponents -4..15, scientific otherwise.
  // The commonest, below 10, are written in place with each write laid over the one before:
  // "0.000000", the digits where they go (one place on for a value of 1 or more), then the
  // whole part and the point.
  if (exponent <= 0 && exponent >= -4 && (exponent < 0 || count > 1)) {
    const char first_digit = skip != 0 ? static_cast<char>(places.middle) : places.first;
    std::memcpy(out, "0.000000", 8);
    places.write(out + 1 - exponent - skip);
    out[0] = exponent == 0 ? first_digit : '0';
    out[1] = '.';
    return out + 1 - exponent + count;
  }
  return write_other_float_layout(out, places, skip, count, exponent);
}

void append_float_text(std::string& out, double value) {
  char buffer[kFloatTextSize];
  out.append(buffer, write_float_text(buffer, value));
}

void append_float32_text(std::string& out, float value) { append_shortest_text(out, value); }

void append_int_text(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  out.append(buffer, end);
}

void append_uint_text(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  out.append(buffer, end);
}

void append_bool_text(std::string& out, bool value) { out += value ? "True" : "False"; }

void append_timestamp_text(std::string& out, std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / 1'000'000'000;
  std::int64_t sub_second = nanoseconds % 1'000'000'000;
  if (sub_second < 0) {
    sub_second += 1'000'000'000;
    --seconds;
  }
  append_date_time(out, seconds, sub_second);
}

void append_timestamp_text(std::string& out, std::int64_t count, std::int64_t nanoseconds_per_unit) {
  if (nanoseconds_per_unit == 1) {
    append_timestamp_text(out, count);
    return;
  }
  const std::int64_t units_per_second =
      nanoseconds_per_unit >= 1'000'000'000 ? 1 : 1'000'000'000 / nanoseconds_per_unit;
  const std::int64_t seconds_per_unit =
      nanoseconds_per_unit >= 1'000'000'000 ? nanoseconds_per_unit / 1'000'000'000 : 0;
  if (seconds_per_unit > 0) {
    append_date_time(out, count * seconds_per_unit, 0);
    return;
  }
  std::int64_t seconds = count / units_per_second;
  std::int64_t rest = count % units_per_second;
  if (rest < 0) {
    rest += units_per_second;
    --seconds;
  }
  append_date_time(out, seconds, rest * nanoseconds_per_unit);
}

void append_fixed_text(std::string& out, double value, int decimals) {
  if (std::isnan(value)) {
    out += "nan";  // never "-nan"
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error == std::errc()) out.append(buffer, end);
}

std::string float_text(double value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

std::string float_list_text(std::span<const double> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_float_text(out, values[i]);
  }
  return out + "]";
}

std::string fixed_text(double value, int decimals) {
  std::string out;
  append_fixed_text(out, value, decimals);
  return out;
}

double round_to_two_decimals(double value) {
  if (!std::isfinite(value)) return value;
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, end, rounded);
  return rounded;
}

}  // namespace pellar::common
