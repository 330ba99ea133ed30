/*
 * Checks column metrics that work on a column's distinct values instead of its rows. The tests
 * build small columns from texts and row codes and compare a judgement with a result worked out by
 * hand. The codes carry the row counts, so repeats and missing rows reach the metrics as weights.
 * Answers or styles supplied by the caller come in a separate list, with one place per distinct
 * value in the order of the values. The reader tests pass the codes a second time, and these must
 * be the ones the column was counted from.
 */
#include "core/metrics/mixed_datatypes_distinct.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::metrics {
namespace {

// A column of ASCII texts (and, for an empty optional, one value that is not text), each row
// given by its distinct value's position (-1 missing).
DistinctValues column_of(const std::vector<std::optional<std::string>>& values,
                         const std::vector<std::int64_t>& codes) {
  DistinctValues column;
  for (const auto& value : values) {
    // An empty optional leaves the entry as constructed, without the text flag, so it counts as a
    // value that is not text.
    DistinctEntry entry;
    if (value) {
      entry.text = true;
      // Set for a text whatever its bytes, so a test that needs a text beyond ASCII, or one that
      // cannot be encoded, clears the flag on the finished column.
      entry.ascii = true;
      entry.encodable = true;
      entry.utf8 = *value;
    }
    column.values.push_back(entry);
  }
  // A code is a position in the list just filled; -1 adds to the missing rows instead of to a
  // weight.
  count_codes(codes, column);
  return column;
}

TEST(DistinctValues, CountsRowsPerValueAndMissingRows) {
  const DistinctValues column = column_of({"a", "b", std::nullopt}, {0, 1, -1, 0, 2, 0});
  // The missing row is among the 6; the weights 3, 1 and 1 cover the other five.
  EXPECT_EQ(column.rows, 6);
  EXPECT_EQ(column.missing, 1);
  EXPECT_EQ(column.weights, (std::vector<std::int64_t>{3, 1, 1}));
  EXPECT_TRUE(column.any_text());
  EXPECT_TRUE(column.any_non_text());
  EXPECT_FALSE(column.only_texts());
  EXPECT_FALSE(column.all_distinct());
}

TEST(ReaderEntries, TextsOnceOtherValuesPerRowAndUnreadableRowsWeighed) {
  const std::vector<std::int64_t> codes = {0, 2, 1, 0, -1, 2};
  const DistinctValues column = column_of({"2024-01-01", "x", std::nullopt}, codes);
  const ReaderEntries entries = reader_entries(column, codes);
  // Texts are listed by their position among the distinct values, the rest by row number: code 2
  // stands at rows 1 and 5.
  EXPECT_EQ(entries.text_ids, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(entries.other_rows, (std::vector<std::int64_t>{1, 5}));
  // "x" unreadable (1 row), the first value that is not text unreadable, plus the missing row.
  const bool unreadable[] = {false, true, true, false};
  // The flags follow the text ids and then the other rows, so true at places 1 and 2 means text 1
  // and row 1. A text counts with its weight and a row as one: 1 + 1 + 1 missing = 3.
  EXPECT_EQ(unreadable_count(column, entries, unreadable), 3);
  // Only texts: no row is read one by one.
  EXPECT_TRUE(reader_entries(column_of({"a"}, {0, 0}), std::vector<std::int64_t>{0, 0}).other_rows.empty());
}

TEST(DateFormats, AnswersCountedAcrossNativeAndInterpreterJudgements) {
  // An empty answer means the interpreter gave none for that value. The expected number is that of
  // different answers, not of rows.
  struct Case {
    std::vector<std::optional<std::string>> values;
    std::vector<std::int64_t> codes;
    std::vector<std::optional<std::string>> answers;
    bool native;
    std::size_t expected;
  };
  // In the fourth case the date is matched natively and its format stands beside the given "NaT",
  // which makes 2. A column without values gives 0.
  const Case cases[] = {
      // Two formats and a text matching none.
      {{"2024-01-31", "31/01/2024", "nope"}, {0, 1, 2}, {{}, {}, {}}, true, 3},
      // One format twice, a missing row ("None") and a value that is not text ("NaT").
      {{"2024-01-31", "2023-02-01", std::nullopt}, {0, 1, -1, 2}, {{}, {}, {}}, true, 3},
      // The interpreter's answers count as they are; not native, nothing else is matched.
      {{"a", "b"}, {0, 1}, {std::string("%Y"), std::string("%Y")}, false, 1},
      {{"2024-01-31", "b"}, {0, 1}, {{}, std::string("NaT")}, true, 2},
      {{}, {}, {}, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_format_answers(column_of(c.values, c.codes), c.answers, c.native), c.expected);
  }
}

TEST(Capitalisation, MixedOnlyWhenTheTextsShareNoStyle) {
  EXPECT_FALSE(mixed_capitalisation(column_of({"ABC", "DE"}, {0, 1}), std::vector<TextStyles>(2)));
  EXPECT_FALSE(mixed_capitalisation(column_of({"abc", "de"}, {0, 1}), std::vector<TextStyles>(2)));
  EXPECT_TRUE(mixed_capitalisation(column_of({"ABC", "de"}, {0, 1}), std::vector<TextStyles>(2)));
  // Title case is one consistent style, alone or throughout a column.
  EXPECT_FALSE(mixed_capitalisation(column_of({"Abc"}, {0}), std::vector<TextStyles>(1)));
  // The texts need one style in common, not equal sets of styles: a single capital "A" is upper
  // case as well, yet it shares title case with the other two.
  EXPECT_FALSE(mixed_capitalisation(column_of({"Lyon", "Saint Etienne", "A"}, {0, 1, 2}), std::vector<TextStyles>(3)));
  EXPECT_TRUE(mixed_capitalisation(column_of({"Lyon", "PARIS"}, {0, 1}), std::vector<TextStyles>(2)));
  // A text beyond ASCII, its styles read by the caller.
  DistinctValues column = column_of({"ABC", std::string("\xc3\x89")}, {0, 1});
  // The helper marked this text as ASCII; with the flag cleared, its styles come from the list
  // instead.
  column.values[1].ascii = false;
  std::vector<TextStyles> styles(2);
  // Upper case is shared with "ABC", which is enough. With lower case alone, as set next, nothing
  // is shared.
  styles[1] = {true, kUpperStyle | kTitleStyle | kSentenceStyle};
  EXPECT_FALSE(mixed_capitalisation(column, styles));
  styles[1] = {true, kLowerStyle};
  EXPECT_TRUE(mixed_capitalisation(column, styles));
  // Values that are not text are left out, and so is the capitalisation of texts without letters.
  EXPECT_FALSE(mixed_capitalisation(column_of({"abc", std::nullopt}, {0, 1}), std::vector<TextStyles>(2)));
  EXPECT_FALSE(mixed_capitalisation(column_of({"abc", "123"}, {0, 1}), std::vector<TextStyles>(2)));
}

TEST(Separators, CountedWhereMoreThanFivePercentOfRowsHoldThem) {
  // "-" in 2 of 20 rows (10%), "_" in 1 of 20 (5%, not more).
  std::vector<std::int64_t> codes(20, 0);
  codes[0] = 1;
  codes[1] = 1;
  codes[2] = 2;
  EXPECT_EQ(separator_count(column_of({"ab", "a-b", "a_b"}, codes)), 1);
  // Each row is half of the column, so "-", "/" and the space all pass the threshold.
  EXPECT_EQ(separator_count(column_of({"a-b/c", "d e"}, {0, 1})), 3);
  EXPECT_EQ(separator_count(column_of({}, {})), 0);
}

TEST(WholeColumnChecks, EveryRowMustPass) {
  EXPECT_TRUE(all_utf_8(column_of({"a", "b"}, {0, 1, 0})));
  // A missing row fails the column although its one text would pass.
  EXPECT_FALSE(all_utf_8(column_of({"a"}, {0, -1})));
  EXPECT_FALSE(all_utf_8(column_of({"a", std::nullopt}, {0, 1})));
  DistinctValues surrogate = column_of({"a"}, {0});
  surrogate.values[0].encodable = false;
  EXPECT_FALSE(all_utf_8(surrogate));

  const std::string uuid = "12345678-1234-5678-1234-567812345678";
  EXPECT_TRUE(all_uuids(column_of({uuid}, {0, 0}), std::vector<char>(1)));
  EXPECT_FALSE(all_uuids(column_of({uuid, "nope"}, {0, 1}), std::vector<char>(2)));
  EXPECT_FALSE(all_uuids(column_of({uuid}, {0, -1}), std::vector<char>(1)));
  DistinctValues wide = column_of({uuid, "x"}, {0, 1});
  wide.values[1].ascii = false;
  // "x" is not ASCII here, so its answer of 1 decides. The 0 beside the ASCII uuid does not count
  // against it, because that text is read directly.
  EXPECT_TRUE(all_uuids(wide, {0, 1}));
  EXPECT_FALSE(all_uuids(wide, {0, 0}));
}

TEST(UniqueValues, IntegersAndEmailsMustBeDistinctAcrossRows) {
  // Surrounding spaces and a zero fraction still read as whole numbers, here 1, 2 and 3; 2.5 in
  // the next check does not.
  EXPECT_TRUE(unique_integers(column_of({"1", " 2 ", "3.0"}, {0, 1, 2}), std::vector<char>(3)));
  EXPECT_FALSE(unique_integers(column_of({"1", "2.5"}, {0, 1}), std::vector<char>(2)));
  // Both values are integers, but "2" fills two rows.
  EXPECT_FALSE(unique_integers(column_of({"1", "2"}, {0, 1, 1}), std::vector<char>(2)));
  EXPECT_FALSE(unique_integers(column_of({"1"}, {0, -1}), std::vector<char>(1)));
  // A value that is not text answered by the interpreter.
  EXPECT_TRUE(unique_integers(column_of({"1", std::nullopt}, {0, 1}), {0, 1}));
  EXPECT_FALSE(unique_integers(column_of({"1", std::nullopt}, {0, 1}), {0, 0}));

  // Without a list of answers, the built-in email check reads the texts.
  EXPECT_TRUE(unique_emails(column_of({"a@b.com", "c@d.org"}, {0, 1}), std::nullopt));
  EXPECT_FALSE(unique_emails(column_of({"a@b.com"}, {0, 0}), std::nullopt));
  EXPECT_FALSE(unique_emails(column_of({"a@b.com", "nope"}, {0, 1}), std::nullopt));
  EXPECT_FALSE(unique_emails(column_of({"a@b.com", std::nullopt}, {0, 1}), std::nullopt));
  // A pattern of the user's: its answers decide.
  EXPECT_TRUE(unique_emails(column_of({"x", "y"}, {0, 1}), std::vector<char>{1, 1}));
  EXPECT_FALSE(unique_emails(column_of({"x", "y"}, {0, 1}), std::vector<char>{1, 0}));
}

TEST(MonthNames, OnlyTheEnglishOnesReadNatively) {
  std::vector<std::string> names = {"january", "february", "march",     "april",   "may",      "june",
                                    "july",    "august",   "september", "october", "november", "december"};
  std::vector<std::string> abbreviations;
  for (const std::string& name : names) abbreviations.push_back(name.substr(0, 3));
  EXPECT_TRUE(english_months(names, abbreviations));
  // One name in another language is enough to fail, though the abbreviations are still the English
  // ones.
  names[0] = "janvier";
  EXPECT_FALSE(english_months(names, abbreviations));
  EXPECT_FALSE(english_months({}, {}));
}

TEST(DateReaderWords, OnlyAnUnknownWordThatCouldNotBeAZoneSettlesAText) {
  const DateReaderWords words = {"jan", "may", "of", "t", "z", "am", "utc"};
  struct Case {
    const char* text;
    bool settled;
  };
  // An unknown word settles a text unless something keeps it open. "EST" could be a zone while
  // "est" and the six capitals of "ABCDEF" could not; "plan" settles alone but not beside "q";
  // "now" stays open without being in the list. Texts without letters have no word to settle them.
  const Case cases[] = {{"shop 00123", true},
                        {"plan", true},
                        {"5 May 2024", false},
                        {"5th of may", true},
                        {"2024-01-31T10:00Z", false},
                        {"10 am", false},
                        {"10:00 EST", false},
                        {"10:00 est", true},
                        {"ABCDEF 1", true},
                        {"now", false},
                        {"TODAY 5", false},
                        {"2005Q1", false},
                        {"plan q", false},
                        {"12 e 5", true},
                        {"", false},
                        {"2024-01-31", false}};
  for (const Case& c : cases) EXPECT_EQ(certainly_unreadable_date(c.text, words), c.settled) << c.text;
}

TEST(DateReaderWords, SettledTextsLeaveTheReaderAndCountTheirRows) {
  DistinctValues column = column_of({"shop 1", "2024-01-31", "plan 2", std::nullopt}, {0, 1, 0, 2, -1, 3, 0});
  ReaderEntries entries = reader_entries(column, std::vector<std::int64_t>{0, 1, 0, 2, -1, 3, 0});
  // "shop 1" fills three rows and "plan 2" one, which makes 4; the missing row is not in this
  // count. The entries are changed in place, so only the date is left to be read.
  EXPECT_EQ(settle_unreadable_dates(column, entries, {"jan"}), 4);
  EXPECT_EQ(entries.text_ids, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(entries.other_rows, (std::vector<std::int64_t>{5}));
}

}  // namespace
}  // namespace pellar::core::metrics
