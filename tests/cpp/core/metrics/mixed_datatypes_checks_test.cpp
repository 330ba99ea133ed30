/*
 * Tests the readers that the mixed-datatype checks apply to single texts, and the facts gathered
 * from whole typed columns. The text readers are held to Python's behaviour for dates, UUIDs,
 * floats and the email pattern, including its odd corners. The column tests count rows, missing
 * entries, unreadable dates and non-numbers, and ask for distinctness by a flag. The last test
 * derives the shares and format counts from those facts, without going back to the values.
 */
#include "core/metrics/mixed_datatypes_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::metrics {
namespace {

// Formats are tried in order and the first match wins. "01/02/2024" stops at format 1, while
// "12/31/2024" fails there, having no month 31, and falls through to 2. Month names ignore case,
// but "Sept" is neither the short nor the full name. In "2024131" the month can only be 1, which
// leaves 31 as the day.
TEST(DateFormats, FirstMatchingFormatAsStrptimeFindsIt) {
  struct Case {
    const char* text;
    // Position in the list of default formats, or -1 when none matches the whole text.
    int format;
  };
  const Case cases[] = {
      {"2024-01-31", 0},  {"01/02/2024", 1},        {"12/31/2024", 2}, {"31-01-2024", 3},
      {"2024.01.31", 4},  {"january 5,  2024", 5},  {"5 SEP 2024", 6}, {"2024131", 7},
      {" 1/2/24", 8},     {"29/02/2023", -1},       {"29/02/2024", 1}, {"2024-01-311", -1},
      {"0000-01-01", -1}, {"2024-01-31 10:00", -1}, {"", -1},          {"5 Sept 2024", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(default_date_format(c.text), c.format) << c.text;
}

// Prefixes, braces and hyphens are dropped first; then exactly 32 characters must remain and read
// as a base-16 number. This is why "0x" with 30 digits and "+" with 31 pass: the prefix or sign
// counts towards the 32.
TEST(Uuid, ReadsAsUuidUUIDDoes) {
  const std::string hex = "12345678123456781234567812345678";
  EXPECT_TRUE(uuid_text(hex));
  EXPECT_TRUE(uuid_text("{{urn:uuid:" + hex + "}"));
  EXPECT_TRUE(uuid_text("0x" + hex.substr(2)));
  EXPECT_TRUE(uuid_text("+" + std::string(31, '0')));
  EXPECT_FALSE(uuid_text("-" + std::string(31, '1')));  // the hyphen goes, 31 digits stay
  EXPECT_FALSE(uuid_text(hex.substr(1)));
  EXPECT_FALSE(uuid_text(hex.substr(1) + "g"));
  // The length is right here, but the control character is not skipped as leading space.
  EXPECT_FALSE(uuid_text("\x1c" + hex.substr(1)));
}

// Underscores may stand only between digits, and outer spaces are ignored. A number too small for
// a double reads as 0.0 instead of failing.
TEST(FloatText, FollowsFloatsGrammar) {
  EXPECT_EQ(float_text(" 1_000 "), 1000.0);
  EXPECT_EQ(float_text("+.5e1"), 5.0);
  EXPECT_EQ(float_text("-Infinity"), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(*float_text("nan")));
  EXPECT_EQ(float_text("1e-400"), 0.0);
  // The control character and the "1" are separate literals because a hex escape takes in every
  // hex digit that follows it, so "\x1c1" would be read as one escape.
  for (const char* bad : {"1__0", "_1", "1_", "0x10", "1e", "e5", ".", "1 2",
                          "\x1c"
                          "1",
                          ""}) {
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

// The result is sorted by code point with repeats dropped: the hyphen occurs twice and the space
// comes first although it appears later in the text. The last three bytes encode the lone
// surrogate 0xD800, which is kept as a code point.
TEST(Separators, DistinctCodePointsOtherThanAsciiLettersAndDigits) {
  std::vector<char32_t> out;
  separator_code_points("a-b-c \xc3\xa9\xed\xa0\x80", out);
  EXPECT_EQ(out, (std::vector<char32_t>{U' ', U'-', 0xE9, 0xD800}));
}

// A text with no letters is neither upper nor lower case, while digits and hyphens beside letters
// do not matter.
TEST(TextCase, NeedsACasedLetter) {
  EXPECT_TRUE(ascii_case("AB-1").upper);
  EXPECT_TRUE(ascii_case("ab-1").lower);
  EXPECT_FALSE(ascii_case("123").upper || ascii_case("123").lower);
}

TEST(TypedColumns, FloatsReadAsDatesOnlyWithinTheNanosecondRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and still reads as a date.
  // -2^63 is in range for 64 bits but stands for the missing date-time. Infinity is unreadable as
  // a date, yet it is neither missing nor non-numeric.
  const std::vector<double> values = {0.5, nan, inf, -9223372036854775808.0, 9223372036854774784.0, 9.3e18};
  const TypedColumnFacts facts = typed_column_facts(values, true);
  EXPECT_EQ(facts.rows, 6);
  EXPECT_EQ(facts.missing, 1);
  EXPECT_EQ(facts.non_numeric, 1);
  EXPECT_EQ(facts.unreadable_dates, 4);  // NaN, inf, -2^63 and 9.3e18
  EXPECT_FALSE(facts.unique_integers);
}

TEST(TypedColumns, SignedZerosAreOneValueAndDistinctnessIsOnlyComputedWhenAsked) {
  EXPECT_FALSE(typed_column_facts(std::vector<double>{0.0, -0.0, 2.0}, true).unique_integers);
  EXPECT_TRUE(typed_column_facts(std::vector<double>{0.0, 1.0, 2.0}, true).unique_integers);
  // False here means that distinctness was not computed, not that a repeat was found. Read the
  // field only after asking for it.
  EXPECT_FALSE(typed_column_facts(std::vector<double>{0.0, 1.0, 2.0}, false).unique_integers);
  EXPECT_TRUE(typed_column_facts(std::vector<double>{}, true).unique_integers);
}

// One set of numbers gives different facts by kind: the lowest value is an ordinary integer in an
// integer column but a missing entry in a date-time column. Truth values never read as dates, so
// all three count as unreadable.
TEST(TypedColumns, IntegersTruthValuesAndDateTimes) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::int64_t> numbers = {kLowest, 3, 7};
  const TypedColumnFacts integers = typed_column_facts(TypedKind::kInteger, numbers, true);
  EXPECT_EQ(integers.unreadable_dates, 1);  // the lowest value is the missing date-time
  EXPECT_EQ(integers.missing, 0);
  EXPECT_TRUE(integers.unique_integers);
  const TypedColumnFacts truths = typed_column_facts(TypedKind::kBoolean, std::vector<std::int64_t>{1, 0, 1}, true);
  EXPECT_EQ(truths.unreadable_dates, 3);
  EXPECT_FALSE(truths.unique_integers);
  const TypedColumnFacts times = typed_column_facts(TypedKind::kDatetime, numbers, true);
  EXPECT_EQ(times.missing, 1);
  EXPECT_EQ(times.unreadable_dates, 1);
  EXPECT_EQ(times.non_numeric, 0);  // pandas' number reader keeps date-times, NaT included
  EXPECT_FALSE(times.unique_integers);
}

TEST(TypedColumns, DistinctIntegersOverNarrowAndWideSpans) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> codes(1000);
  // 7919 shares no factor with 1000, so the products modulo 1000 visit every number from 0 to 999
  // once. The codes are therefore -500 to 499, distinct and out of order.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::int64_t>((i * 7919) % 1000) - 500;
  std::vector<std::int64_t> repeated = codes;
  repeated[999] = repeated[3];
  std::vector<std::int64_t> spread = codes;
  spread[10] = 1'000'000'000;  // beyond eight numbers a value: compared sorted
  std::vector<std::int64_t> spread_repeated = spread;
  spread_repeated[11] = 1'000'000'000;
  // The pairs with and without a repeat run over narrow and wide spans, so both ways of comparing
  // must find a duplicate. The full 64-bit range is included because its span overflows signed
  // arithmetic.
  const struct {
    std::vector<std::int64_t> values;
    bool distinct;
  } cases[] = {
      {{}, true},
      {{5}, true},
      {{5, 5}, false},
      {{kLowest, kHighest}, true},
      {{kLowest, kHighest, kLowest}, false},
      {{kHighest, kHighest - 1, kHighest - 2}, true},
      {{0, 1, 2, 1}, false},  // fewer numbers spanned than values
      {codes, true},
      {repeated, false},
      {spread, true},
      {spread_repeated, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typed_column_facts(TypedKind::kInteger, c.values, true).unique_integers, c.distinct)
        << c.values.size() << " values";
  }
}

// A flag of 1 marks the entry as missing, and the number stored beneath it must not influence the
// facts.
TEST(TypedColumns, FlaggedEntriesAreMissingWhateverValueLiesUnderThem) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::int64_t> numbers = {kLowest, 3, kLowest, 7};
  const std::vector<std::uint8_t> flags = {0, 0, 1, 0};
  const TypedColumnFacts integers = typed_column_facts(TypedKind::kInteger, numbers, true, flags);
  EXPECT_EQ(integers.missing, 1);
  EXPECT_EQ(integers.non_numeric, 1);
  EXPECT_EQ(integers.unreadable_dates, 2);  // the flagged entry and the unflagged lowest value
  EXPECT_FALSE(integers.unique_integers);   // a missing entry is no integer
  // The lowest value twice.
  EXPECT_FALSE(
      typed_column_facts(TypedKind::kInteger, numbers, true, std::vector<std::uint8_t>{0, 0, 0, 0}).unique_integers);
  const TypedColumnFacts truths = typed_column_facts(TypedKind::kBoolean, std::vector<std::int64_t>{1, 0, 0}, true,
                                                     std::vector<std::uint8_t>{0, 0, 1});
  EXPECT_EQ(truths.missing, 1);
  EXPECT_EQ(truths.unreadable_dates, 3);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The flagged 0.0 would read as a date if it were not flagged, and 1e300 is beyond the 64-bit
  // range, which makes two unreadable dates but one missing entry.
  const std::optional<TypedColumnFacts> floats =
      flagged_float_facts(std::vector<double>{1.0, 0.0, 1e300}, std::vector<std::uint8_t>{0, 1, 0}, false);
  ASSERT_TRUE(floats.has_value());
  EXPECT_EQ(floats->missing, 1);
  EXPECT_EQ(floats->non_numeric, 1);
  EXPECT_EQ(floats->unreadable_dates, 2);
  // A NaN that is not flagged reads as a number but not as a date: the column is read per value.
  EXPECT_FALSE(flagged_float_facts(std::vector<double>{1.0, nan}, std::vector<std::uint8_t>{0, 0}, false));
  // The same NaN under a flag is a missing entry, so the facts can be given again.
  EXPECT_TRUE(flagged_float_facts(std::vector<double>{1.0, nan}, std::vector<std::uint8_t>{0, 1}, false));
  // A flagged entry counts once among the unreadable dates, whatever lies under it.
  const std::optional<TypedColumnFacts> wide =
      flagged_float_facts(std::vector<double>{1e300, nan, 2.0, 3e300}, std::vector<std::uint8_t>{1, 1, 0, 0}, true);
  ASSERT_TRUE(wide.has_value());
  // Positions 0 and 1 are flagged, and position 3 is too large for a date. That gives 2 missing
  // and 3 unreadable; 1e300 is not counted a second time for its size.
  EXPECT_EQ(wide->missing, 2);
  EXPECT_EQ(wide->unreadable_dates, 3);
  EXPECT_FALSE(wide->unique_integers);
  const std::optional<TypedColumnFacts> whole =
      flagged_float_facts(std::vector<double>{1.0, -0.0, 3.0}, std::vector<std::uint8_t>{0, 0, 0}, true);
  ASSERT_TRUE(whole.has_value());
  // With no entry flagged, -0.0 counts as the whole number 0, distinct from 1 and 3.
  EXPECT_TRUE(whole->unique_integers);
}

TEST(TypedColumns, KindsAndAnswersFromTheFactsAlone) {
  EXPECT_EQ(typed_kind_of("f"), TypedKind::kFloat);
  EXPECT_EQ(typed_kind_of("i"), TypedKind::kInteger);
  EXPECT_EQ(typed_kind_of("b"), TypedKind::kBoolean);
  EXPECT_EQ(typed_kind_of("M"), TypedKind::kDatetime);
  // Unsigned integers have no typed kind, although the signed kind "i" does, so the caller must
  // handle an empty result.
  for (const char* kind : {"u", "O", "U", "m", ""}) EXPECT_FALSE(typed_kind_of(kind).has_value()) << kind;

  const std::vector<double> floats = {1.0, std::numeric_limits<double>::quiet_NaN(), 1e300, 2.0};
  const TypedColumnFacts facts = typed_column_facts(floats, false);
  EXPECT_DOUBLE_EQ(unreadable_date_share(facts), 0.5);  // NaN and a count beyond 64 bits
  EXPECT_EQ(typed_date_format_count(facts), 2);         // "None" and "NaT"
  EXPECT_DOUBLE_EQ(non_numeric_share(facts).value(), 0.25);

  const TypedColumnFacts empty = typed_column_facts(std::vector<double>{}, false);
  // An empty column gives NaN for the date share, 0 for the format count and an empty optional for
  // the number share. These three forms are not interchangeable.
  EXPECT_TRUE(std::isnan(unreadable_date_share(empty)));
  EXPECT_EQ(typed_date_format_count(empty), 0);
  EXPECT_FALSE(non_numeric_share(empty).has_value());
  const std::vector<std::int64_t> integers = {1, 2};
  EXPECT_EQ(typed_date_format_count(typed_column_facts(TypedKind::kInteger, integers, false)), 1);
}

}  // namespace
}  // namespace pellar::core::metrics
