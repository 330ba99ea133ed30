/*
 * Pins the answers that probes over text cells give for a column: emails, separators, letter case,
 * UUIDs, ASCII, numeric text and distinctness. Most tests try one spelling at a time, so that a
 * failure prints its text, then add mixed or empty columns to fix how cells combine. A missing
 * cell does not mean the same to all probes: it fails the email and numeric ones, is passed over
 * by the separator, letter-case and ASCII ones, and can count as a value for distinctness.
 */
#include "engine/implementations/test_recommenders/text_probes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {
namespace {

// A null pointer stands for a missing cell and "" for a present, empty one; one_letter_case passes
// the first and fails the second. The null test must come first, as a std::string cannot be built
// from a null pointer.
TextCells cells_of(std::initializer_list<const char*> texts) {
  TextCells cells;
  for (const char* text : texts) {
    if (text == nullptr) {
      cells.emplace_back();
    } else {
      cells.emplace_back(text);
    }
  }
  return cells;
}

// Expected values are what Python's `re.match`, `re.search` and `str.isupper`/`islower` answer.
TEST(TextProbes, EmailsFollowTheMatchOfThePattern) {
  struct Case {
    const char* text;
    bool email;
  };
  // One final newline passes and two do not, because Python's `$` also matches just before a last
  // newline. The part after the @ needs text on both sides of some dot: "a@b..c" has it, "a@.c"
  // and "a@b." do not.
  const Case cases[] = {{"a@b.c", true},  {"a@b.c\n", true},  {"a@b.c\n\n", false}, {"a.b+c@d-e.f.g", true},
                        {"a@b", false},   {"@b.c", false},    {"a@.c", false},      {"a@b.", false},
                        {"a@b..c", true}, {"a b@c.d", false}, {"a@b.c ", false},    {"x@y.z-1", true}};
  for (const Case& c : cases) EXPECT_EQ(all_emails(cells_of({c.text})), c.email) << c.text;
  // One missing cell fails a column whose other cell is an email, while a column of no cells
  // passes.
  EXPECT_FALSE(all_emails(cells_of({"a@b.c", nullptr})));
  EXPECT_TRUE(all_emails({}));
}

TEST(TextProbes, SeparatorsIncludeEveryAsciiWhiteSpace) {
  struct Case {
    const char* text;
    bool separated;
  };
  // The \x1c literal is written in two pieces because a hex escape takes in all hex digits that
  // follow, and b is one. Python's `\s` counts that control character as white space, though C's
  // isspace does not.
  const Case cases[] = {{"abc", false},
                        {"a-b", true},
                        {"a\x1c"
                         "b",
                         true},
                        {"a\vb", true},
                        {"a b", true},
                        {"a/b", true},
                        {"ab|", true},
                        {"a\\b", true}};
  for (const Case& c : cases) EXPECT_EQ(all_separated(cells_of({c.text})), c.separated) << c.text;
  EXPECT_TRUE(all_separated(cells_of({"a,b", nullptr})));
  EXPECT_FALSE(all_separated(cells_of({"a,b", "ab"})));
}

TEST(TextProbes, OneLetterCaseNeedsCasedLettersOfOneCase) {
  struct Case {
    std::vector<const char*> texts;
    bool one_case;
  };
  // Digits and punctuation have no case, so "AB1" agrees with "ABC". A present cell with no cased
  // letter, such as "123" or "", fails, as it does for str.isupper and str.islower.
  const std::vector<Case> cases = {
      {{"ABC", "AB1"}, true}, {{"abc", "abc!"}, true}, {{"ABC", "abc"}, false}, {{"aBc"}, false},
      {{"123"}, false},       {{""}, false},           {{nullptr}, true},       {{"ABC", nullptr}, true},
  };
  for (const Case& c : cases) {
    TextCells cells;
    // The empty optional is spelled out so that both arms of the conditional have a common type.
    for (const char* text : c.texts) cells.push_back(text == nullptr ? std::optional<std::string>() : text);
    EXPECT_EQ(one_letter_case(cells), c.one_case);
  }
}

TEST(TextProbes, UuidsInTheirUsualSpellings) {
  struct Case {
    const char* text;
    bool uuid;
  };
  // The accepted spellings hold 32 hex digits once the prefix, braces and hyphens are dropped. The
  // first rejected one has 31, and the next ends in g.
  const Case cases[] = {
      {"12345678-1234-5678-1234-567812345678", true},
      {"{12345678-1234-5678-1234-567812345678}", true},
      {"urn:uuid:12345678-1234-5678-1234-567812345678", true},
      {"123456781234567812345678123456AB", true},
      {"12345678-1234-5678-1234-56781234567", false},
      {"12345678-1234-5678-1234-56781234567g", false},
      {"None", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_uuid(c.text), c.uuid) << c.text;
  EXPECT_TRUE(all_uuids({"12345678123456781234567812345678"}));
  EXPECT_FALSE(all_uuids({"12345678123456781234567812345678", "x"}));
}

TEST(TextProbes, AsciiOnlySkipsMissingCells) {
  EXPECT_TRUE(ascii_only(cells_of({"abc", nullptr})));
  EXPECT_FALSE(ascii_only(cells_of({"caf\xc3\xa9"})));
}

}  // namespace
// Expected answers are those of `pandas.to_numeric(..., errors="coerce").isna().any()`;
// the undecided spellings are those pandas' own parser must read.
TEST(TextProbes, NumericCellsFollowTheCoercedConversion) {
  struct Case {
    const char* text;
    NumericCells answer;
  };
  // kNotAll is a firm answer, kUndecided a deferral. Deferred are names of special values, 1e400,
  // which is over the largest double, an integer beyond the signed 64-bit range, and malformed
  // text such as "1e" or "1.2.3".
  const Case cases[] = {{"1", NumericCells::kAll},           {"-2", NumericCells::kAll},
                        {"+3", NumericCells::kAll},          {".5", NumericCells::kAll},
                        {"5.", NumericCells::kAll},          {"1E-3", NumericCells::kAll},
                        {"1e+5", NumericCells::kAll},        {" 8 \t", NumericCells::kAll},
                        {"00012", NumericCells::kAll},       {"", NumericCells::kNotAll},
                        {"  ", NumericCells::kNotAll},       {"abc", NumericCells::kNotAll},
                        {"1,000", NumericCells::kNotAll},    {"0x10", NumericCells::kNotAll},
                        {"1_000", NumericCells::kNotAll},    {"1 2", NumericCells::kNotAll},
                        {"None", NumericCells::kNotAll},     {"nan", NumericCells::kUndecided},
                        {"inf", NumericCells::kUndecided},   {"-Infinity", NumericCells::kUndecided},
                        {"1e400", NumericCells::kUndecided}, {"1e", NumericCells::kUndecided},
                        {"1.2.3", NumericCells::kUndecided}, {"12345678901234567890", NumericCells::kUndecided},
                        {"1\x01", NumericCells::kUndecided}};
  for (const Case& c : cases) EXPECT_EQ(numeric_cells(cells_of({c.text})), c.answer) << c.text;
  // A cell that is surely no number settles the column even after an undecided one, so the scan
  // cannot stop at "nan".
  EXPECT_EQ(numeric_cells(cells_of({"1", "nan", "x"})), NumericCells::kNotAll);
  EXPECT_EQ(numeric_cells(cells_of({"1", "nan"})), NumericCells::kUndecided);
  // A missing cell stays missing after the conversion, so isna().any() is true; over no cells it
  // is false, hence kAll for an empty column.
  EXPECT_EQ(numeric_cells(cells_of({"1", nullptr})), NumericCells::kNotAll);
  EXPECT_EQ(numeric_cells({}), NumericCells::kAll);
}

TEST(TextProbes, DistinctCellsCountOneMissingCellAsAValue) {
  EXPECT_EQ(distinct_cells(cells_of({"a", "b", nullptr})), std::optional<bool>(true));
  EXPECT_EQ(distinct_cells(cells_of({"a", "b", "a"})), std::optional<bool>(false));
  // The repeated "a" settles this column, whatever its two missing cells would mean.
  EXPECT_EQ(distinct_cells(cells_of({"a", "a", nullptr, nullptr})), std::optional<bool>(false));
  // With two missing cells and no repeated text there is no answer, which callers must tell apart
  // from false.
  EXPECT_EQ(distinct_cells(cells_of({nullptr, "a", nullptr})), std::nullopt);
  EXPECT_EQ(distinct_cells({}), std::optional<bool>(true));
}

}  // namespace pellar::engine::implementations::test_recommenders
