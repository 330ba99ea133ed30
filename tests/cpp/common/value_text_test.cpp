#include "common/value_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace pellar::common {
namespace {

std::string float_text(double value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(ValueText, FloatsAreWrittenAsTheInterpretersRepr) {
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {-2.5, "-2.5"},
      {static_cast<double>(0.1F), "0.10000000149011612"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {123456.789, "123456.789"},
      {1.5e-300, "1.5e-300"},
      {28.999999999999996, "28.999999999999996"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// The interpreter's layout of the shortest round-trip digits, written the plain way: the
// standard library's shortest scientific text, then positional for exponents -4..15.
std::string plain_float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  const std::string text(
      buffer, std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific).ptr);
  const std::size_t mark = text.find('e');
  std::string digits = text.substr(0, mark);
  if (digits.size() > 1) digits.erase(1, 1);
  const int exponent = std::stoi(text.substr(mark + 1));
  std::string out = value < 0 ? "-" : "";
  const int count = static_cast<int>(digits.size());
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    if (count <= exponent + 1)
      return out + digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0') + ".0";
    return out + digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<std::size_t>(exponent + 1));
  }
  out += digits.substr(0, 1);
  if (count > 1) out += "." + digits.substr(1);
  const int magnitude = std::abs(exponent);
  return out + (exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
}

TEST(ValueText, FloatTextsMatchThePlainLayoutOnManyValues) {
  std::mt19937_64 random(5);
  std::vector<double> values = {-0.0,
                                0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                0x1p53,
                                0x1p53 - 1,
                                0x1p53 + 2,
                                -0x1p53};
  for (int i = 0; i < 200'000; ++i) {
    values.push_back(std::bit_cast<double>(random()));  // every exponent, subnormals
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64)));  // integers
    values.push_back(std::normal_distribution<double>(0.0, 1e3)(random));
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60)));
  }
  for (double power = 1e15; power <= 1e23; power *= 10) {
    for (double step : {-2.0, -1.0, 0.0, 1.0, 2.0}) values.push_back(power + step * std::max(1.0, power * 1e-16));
  }
  for (double value : values) {
    ASSERT_EQ(float_text(value), plain_float_text(value)) << std::bit_cast<std::uint64_t>(value);
  }
}

TEST(ValueText, FloatTextsMatchThePlainLayoutAtPowersOfTwoAndTen) {
  // The rounding interval is lopsided at a power of two and a decimal length changes at a
  // power of ten: every one a double reaches, and its neighbours.
  std::vector<double> values;
  auto with_neighbours = [&values](double value) {
    double below = value;
    double above = value;
    values.push_back(value);
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
      values.push_back(below);
      values.push_back(above);
    }
  };
  for (int exponent = -1074; exponent <= 1023; ++exponent) with_neighbours(std::ldexp(1.0, exponent));
  for (int exponent = -323; exponent <= 308; ++exponent) {
    with_neighbours(std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr));
  }
  for (double value : values) {
    ASSERT_EQ(float_text(value), plain_float_text(value)) << std::bit_cast<std::uint64_t>(value);
    ASSERT_EQ(float_text(-value), plain_float_text(-value)) << std::bit_cast<std::uint64_t>(value);
  }
}

struct TimestampCase {
  std::int64_t nanoseconds;
  const char* text;
};

TEST(ValueText, SinglePrecisionFloatsUseTheirOwnShortestDigits) {
  const std::pair<float, const char*> cases[] = {
      {0.1F, "0.1"}, {1.0F, "1.0"}, {3.4028235e38F, "3.4028235e+38"}, {1e-5F, "1e-05"}, {-0.0F, "-0.0"}};
  for (const auto& [value, text] : cases) {
    std::string out;
    append_float32_text(out, value);
    EXPECT_EQ(out, text);
  }
}

TEST(ValueText, TimestampsShowMicrosecondsOrNanosecondsOnlyWhenPresent) {
  const std::int64_t base = 1614834367LL * 1'000'000'000;  // 2021-03-04 05:06:07
  const TimestampCase cases[] = {
      {base, "2021-03-04 05:06:07"},
      {base + 250'000'000, "2021-03-04 05:06:07.250000"},
      {base + 1, "2021-03-04 05:06:07.000000001"},
      {0, "1970-01-01 00:00:00"},
      {-1'000'000'000, "1969-12-31 23:59:59"},
  };
  for (const TimestampCase& c : cases) {
    std::string out;
    append_timestamp_text(out, c.nanoseconds);
    EXPECT_EQ(out, c.text);
  }
  std::string seconds;
  append_timestamp_text(seconds, 1614834367LL, 1'000'000'000);
  EXPECT_EQ(seconds, "2021-03-04 05:06:07");
}

TEST(ValueText, RoundingToTwoDecimalsIsCorrectOnTheExactValue) {
  EXPECT_EQ(round_to_two_decimals(0.125), 0.12);
  EXPECT_EQ(round_to_two_decimals(2.675), 2.67);
  EXPECT_EQ(round_to_two_decimals(1.005), 1.0);
  EXPECT_TRUE(std::signbit(round_to_two_decimals(-0.001)));
}

TEST(ValueText, FixedPointTextsRoundCorrectlyAndNeverWriteMinusNan) {
  EXPECT_EQ(fixed_text(0.95, 3), "0.950");
  EXPECT_EQ(fixed_text(-0.98765, 3), "-0.988");
  EXPECT_EQ(fixed_text(85.714, 2), "85.71");
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");
  EXPECT_EQ(fixed_text(-std::numeric_limits<double>::quiet_NaN(), 3), "nan");
  EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

}  // namespace
}  // namespace pellar::common
