/*
 * Checks how the letter case of texts is classified, first text by text and then for a whole
 * column. A text becomes a list of character cases, which is reduced to a flag for having cased
 * letters and a set of style bits. A column is judged from the styles of its texts alone.
 */
#include "core/metrics/letter_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::metrics {
namespace {

// A text without cased letters contradicts no style and so keeps all four bits.
constexpr std::uint8_t kAll = kUpperStyle | kLowerStyle | kTitleStyle | kSentenceStyle;

TEST(LetterCase, StylesOfATextFollowPythonsPredicates) {
  struct Case {
    std::string text;
    bool cased;
    // Several bits may hold at once: a lone A is upper, title and sentence style, while iPhone
    // fits none and has 0.
    std::uint8_t styles;
  };
  const std::vector<Case> cases = {
      {"LYON", true, kUpperStyle},
      {"lyon", true, kLowerStyle},
      {"Lyon", true, kTitleStyle | kSentenceStyle},
      {"A", true, kUpperStyle | kTitleStyle | kSentenceStyle},
      {"Saint Etienne", true, kTitleStyle},
      {"Saint etienne", true, kSentenceStyle},
      {"Saint-Etienne 2", true, kTitleStyle},
      {"O'Neil", true, kTitleStyle},
      {"AB-1", true, kUpperStyle},
      {"1st street", true, kLowerStyle},
      {"iPhone", true, 0},
      {"mAy 01, 2024", true, 0},
      {"LYon", true, 0},
      {"123", false, kAll},
      {"", false, kAll},
      {"-_ ", false, kAll},
  };
  for (const Case& c : cases) {
    const std::vector<CharCase> chars = ascii_char_cases(c.text);
    TextStyles styles = text_styles(chars);
    EXPECT_EQ(styles.cased, c.cased) << c.text;
    EXPECT_EQ(styles.styles, c.styles) << c.text;
  }
}

TEST(LetterCase, ATitleCaseLetterIsNeitherUpperNorLower) {
  // "ǅ" (a title-case letter) followed by a small letter, as in "ǅa".
  const std::vector<CharCase> chars = {CharCase::kTitle, CharCase::kLower};
  EXPECT_EQ(text_styles(chars).styles, kTitleStyle | kSentenceStyle);
  // Alone, the title-case letter differs from a plain capital A, which has the upper style as
  // well.
  const std::vector<CharCase> alone = {CharCase::kTitle};
  EXPECT_EQ(text_styles(alone).styles, kTitleStyle | kSentenceStyle);
}

TEST(LetterCase, AColumnIsMixedOnlyWhenItsCasedTextsShareNoStyle) {
  // Takes each text through the same two steps as above; no texts give an empty list.
  auto styles_of = [](const std::vector<std::string>& texts) {
    std::vector<TextStyles> out;
    for (const std::string& text : texts) {
      const std::vector<CharCase> chars = ascii_char_cases(text);
      out.push_back(text_styles(chars));
    }
    return out;
  };
  struct Case {
    std::vector<std::string> texts;
    bool mixed;
  };
  // A column is mixed when no bit is common to its cased texts. Lyon has title and sentence, Saint
  // etienne only sentence, so they share one; Yes and no share none. iPhone has no style and is
  // mixed by itself, while texts without letters never make a column mixed.
  const std::vector<Case> cases = {
      {{}, false},
      {{"Lyon", "Paris", "Saint Etienne"}, false},
      {{"LYON", "PARIS", "A"}, false},
      {{"lyon", "paris", "123"}, false},
      {{"Lyon", "Saint etienne"}, false},  // both capitalise their first letter only
      {{"Saint Etienne", "Saint etienne"}, true},
      {{"Lyon", "PARIS"}, true},
      {{"Yes", "no", "YES", "No"}, true},
      {{"lyon", "Paris"}, true},
      {{"iPhone"}, true},
      {{"123", "456"}, false},
  };
  for (const Case& c : cases) {
    const std::vector<TextStyles> styles = styles_of(c.texts);
    // The first case has no texts, so its first element must not be read for the message.
    EXPECT_EQ(mixed_styles(styles), c.mixed) << (c.texts.empty() ? std::string("(none)") : c.texts[0]);
  }
}

}  // namespace
}  // namespace pellar::core::metrics
