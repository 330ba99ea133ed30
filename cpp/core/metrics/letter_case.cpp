/*
 * Reads the capitalisation of a text in one pass over its case classes, then compares texts by
 * their style bits. `ascii_char_cases` supplies the classes for ASCII text, `text_styles` reduces
 * them to a bit set, and `mixed_styles` intersects the sets of a column.
 */
#include "core/metrics/letter_case.hpp"

namespace pellar::core::metrics {

TextStyles text_styles(std::span<const CharCase> chars) {
  bool any_upper = false;  // upper- or title-case letters count against lower case
  bool any_lower = false;
  bool any_title_letter = false;
  bool title = true;  // str.istitle: capitals only after uncased characters, small letters only after cased ones
  bool previous_cased = false;
  bool sentence = true;  // the first cased letter upper or title case, every later one lower case
  bool first_cased = true;
  for (CharCase c : chars) {
    // An uncased character ends a word: the next letter must then be a capital to keep title case,
    // so "A1b" loses that style.
    if (c == CharCase::kUncased) {
      previous_cased = false;
      continue;
    }
    if (c == CharCase::kLower) {
      any_lower = true;
      if (!previous_cased) title = false;
      if (first_cased) sentence = false;
    } else {
      any_upper = true;
      any_title_letter = any_title_letter || c == CharCase::kTitle;
      if (previous_cased) title = false;
      if (!first_cased) sentence = false;
    }
    previous_cased = true;
    first_cased = false;
  }
  TextStyles result;
  result.cased = any_upper || any_lower;
  if (!result.cased) {
    result.styles = kUpperStyle | kLowerStyle | kTitleStyle | kSentenceStyle;
    return result;
  }
  // A title-case letter sets `any_upper` too, so it needs its own flag to rule out the upper
  // style.
  if (any_upper && !any_lower && !any_title_letter) result.styles |= kUpperStyle;
  if (any_lower && !any_upper) result.styles |= kLowerStyle;
  if (title) result.styles |= kTitleStyle;
  if (sentence) result.styles |= kSentenceStyle;
  return result;
}

std::vector<CharCase> ascii_char_cases(std::string_view text) {
  std::vector<CharCase> chars;
  chars.reserve(text.size());
  for (char c : text) {
    chars.push_back(c >= 'A' && c <= 'Z'   ? CharCase::kUpper
                    : c >= 'a' && c <= 'z' ? CharCase::kLower
                                           : CharCase::kUncased);
  }
  return chars;
}

bool mixed_styles(std::span<const TextStyles> texts) {
  std::uint8_t common = kUpperStyle | kLowerStyle | kTitleStyle | kSentenceStyle;
  for (const TextStyles& text : texts) {
    // "Lyon" is title and sentence (4 + 8), "Saint Etienne" title alone (4), so 4 stays in common;
    // adding "LYON" (1) leaves 0, which is mixed.
    if (text.cased) common &= text.styles;
  }
  return common == 0;
}

}  // namespace pellar::core::metrics
