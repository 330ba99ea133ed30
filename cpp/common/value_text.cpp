#include "common/value_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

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

char* write_float_text(char* out, double value) {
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
  // The shortest round-trip digits, then the interpreter's layout rule. The library writes
  // [-]d[.ddd]e(+|-)xx[x]: the digits are the lead and the run after the point.
  char buffer[40];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* cursor = buffer;
  if (*cursor == '-') {
    *out++ = '-';
    ++cursor;
  }
  const char lead = cursor[0];
  // The exponent has two or three digits after its sign.
  const char* mark = end[-4] == 'e' ? end - 4 : end - 5;
  const char* fraction = cursor + 2;
  const int fraction_count = mark > cursor + 1 ? static_cast<int>(mark - fraction) : 0;
  int exponent = 0;
  for (const char* q = mark + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
  if (mark[1] == '-') exponent = -exponent;
  if (exponent >= 0 && exponent < 16) {
    *out++ = lead;
    if (fraction_count <= exponent) {
      out = std::copy_n(fraction, fraction_count, out);
      out = std::fill_n(out, exponent - fraction_count, '0');
      *out++ = '.';
      *out++ = '0';
      return out;
    }
    out = std::copy_n(fraction, exponent, out);
    *out++ = '.';
    return std::copy_n(fraction + exponent, fraction_count - exponent, out);
  }
  if (exponent < 0 && exponent >= -4) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    *out++ = lead;
    return std::copy_n(fraction, fraction_count, out);
  }
  // Scientific: the library's exponent is the interpreter's (sign, at least two digits).
  *out++ = lead;
  if (fraction_count > 0) {
    *out++ = '.';
    out = std::copy_n(fraction, fraction_count, out);
  }
  return std::copy(mark, end, out);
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
