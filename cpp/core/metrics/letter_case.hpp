#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pellar::core::metrics {

// The capitalisation of texts: which letter-case styles a text follows, read from the case
// class of each of its characters, and whether the texts of a column share one style.

/// The case class of one character, as Python's `str.isupper`, `islower` and `istitle` see it.
enum class CharCase : std::uint8_t { kUncased, kUpper, kLower, kTitle };

/// The styles a text can follow, as bits.
inline constexpr std::uint8_t kUpperStyle = 1;     ///< "LYON": no lower-case letter (`str.isupper`)
inline constexpr std::uint8_t kLowerStyle = 2;     ///< "lyon": no upper-case letter (`str.islower`)
inline constexpr std::uint8_t kTitleStyle = 4;     ///< "Saint Etienne": each word capitalised (`str.istitle`)
inline constexpr std::uint8_t kSentenceStyle = 8;  ///< "Saint etienne": the first letter only upper case

/// A text's styles; a text without any cased letter (digits, punctuation, the empty text)
/// follows every style and has no capitalisation of its own.
struct TextStyles {
  bool cased = false;
  std::uint8_t styles = 0;
};

/// The styles of a text given by the case classes of its characters, in order.
TextStyles text_styles(std::span<const CharCase> chars);

/// The case classes of an ASCII text.
std::vector<CharCase> ascii_char_cases(std::string_view text);

/// Whether the cased texts follow no style in common: upper, lower, title or sentence case
/// throughout is consistent, and so are texts without letters; a mix of styles, or a text that
/// follows none ("iPhone", "mAy"), is mixed.
bool mixed_styles(std::span<const TextStyles> texts);

}  // namespace pellar::core::metrics
