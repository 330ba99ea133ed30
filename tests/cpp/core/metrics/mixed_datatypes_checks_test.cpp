#include "core/metrics/mixed_datatypes_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pellar::core::metrics {
namespace {

TEST(DateFormats, FirstMatchingFormatAsStrptimeFindsIt) {
  struct Case {
    const char* text;
    int format;
  };
  const Case cases[] = {
      {"2024-01-31", 0},     {"01/02/2024", 1},      {"12/31/2024", 2},   {"31-01-2024", 3},
      {"2024.01.31", 4},     {"january 5,  2024", 5}, {"5 SEP 2024", 6},  {"2024131", 7},
      {" 1/2/24", 8},        {"29/02/2023", -1},     {"29/02/2024", 1},   {"2024-01-311", -1},
      {"0000-01-01", -1},    {"2024-01-31 10:00", -1}, {"", -1},        {"5 Sept 2024", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(default_date_format(c.text), c.format) << c.text;
}

TEST(Uuid, ReadsAsUuidUUIDDoes) {
  const std::string hex = "12345678123456781234567812345678";
  EXPECT_TRUE(uuid_text(hex));
  EXPECT_TRUE(uuid_text("{{urn:uuid:" + hex + "}"));
  EXPECT_TRUE(uuid_text("0x" + hex.substr(2)));
  EXPECT_TRUE(uuid_text("+" + std::string(31, '0')));
  EXPECT_FALSE(uuid_text("-" + std::string(31, '1')));  // the hyphen goes, 31 digits stay
  EXPECT_FALSE(uuid_text(hex.substr(1)));
  EXPECT_FALSE(uuid_text(hex.substr(1) + "g"));
  EXPECT_FALSE(uuid_text("\x1c" + hex.substr(1)));
}

TEST(FloatText, FollowsFloatsGrammar) {
  EXPECT_EQ(float_text(" 1_000 "), 1000.0);
  EXPECT_EQ(float_text("+.5e1"), 5.0);
  EXPECT_EQ(float_text("-Infinity"), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(*float_text("nan")));
  EXPECT_EQ(float_text("1e-400"), 0.0);
  for (const char* bad : {"1__0", "_1", "1_", "0x10", "1e", "e5", ".", "1 2", "\x1c" "1", ""}) {
    EXPECT_FALSE(float_text(bad).has_value()) << bad;
  }
}

TEST(Email, MatchesTheDefaultPatternWithPythonsDollar) {
  EXPECT_TRUE(matches_default_email("a.b+c@d-e.f.g"));
  EXPECT_TRUE(matches_default_email("a@b.co\n"));
  EXPECT_FALSE(matches_default_email("a@b.co\n\n"));
  EXPECT_FALSE(matches_default_email("a@bco"));
  EXPECT_FALSE(matches_default_email("a@b_c.de"));
  EXPECT_FALSE(matches_default_email("\xc3\x89@b.co"));
}

TEST(Separators, DistinctCodePointsOtherThanAsciiLettersAndDigits) {
  std::vector<char32_t> out;
  separator_code_points("a-b-c \xc3\xa9\xed\xa0\x80", out);
  EXPECT_EQ(out, (std::vector<char32_t>{U' ', U'-', 0xE9, 0xD800}));
}

TEST(TextCase, NeedsACasedLetter) {
  EXPECT_TRUE(ascii_case("AB-1").upper);
  EXPECT_TRUE(ascii_case("ab-1").lower);
  EXPECT_FALSE(ascii_case("123").upper || ascii_case("123").lower);
}

}  // namespace
}  // namespace pellar::core::metrics
