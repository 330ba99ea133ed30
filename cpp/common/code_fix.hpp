#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::common {

// Splicing code fixes into source text. Texts are sequences of code points; a line ends
// after "\r\n", "\n" or "\r" only (the line ends of Python's parser, so line numbers of
// syntax nodes name the same lines) and keeps its end. Lines count from 1, columns count
// code points from 0.

struct FixCoordinates {
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t end_line = 0;
  std::int64_t end_column = 0;
};

struct KeyedFix {
  std::u32string fix;
  FixCoordinates region;
};

/// The lines of `text`, each with its line end.
std::vector<std::u32string_view> split_code_lines(std::u32string_view text);

/// `text` with the region replaced by `fix`; the text before the start column goes before
/// every line of the fix, the text after the end column after its last line. An empty fix
/// removes the region. A line outside the text raises `InvalidArgument`
/// ("Line numbers out of bounds: a-b").
std::u32string apply_code_fix(std::u32string_view text, std::u32string_view fix, const FixCoordinates& region);

/// Every fix applied to its region, from the top of the text down (stable for equal
/// regions). Indentation (blank text before the start column) goes before every line of a
/// multi-line fix, other text before its first line only. Later regions move by the lines
/// each splice actually added, and a region that starts on the line where an earlier one
/// ended moves by the columns that splice added. Overlapping regions, regions whose end
/// comes before their start and lines outside the text raise `InvalidArgument`; nothing
/// is applied then.
std::u32string apply_multiline_code_fix(std::u32string_view text, std::vector<KeyedFix> fixes);

}  // namespace pellar::common
