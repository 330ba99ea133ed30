#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/metrics/letter_case.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"

namespace pellar::core::metrics {

// The mixed-datatypes checks over a column read as its distinct values and the rows holding
// each. Each distinct value is judged once, natively and in parallel where the interpreter's
// rules are kept in C++ (ASCII texts, the default formats and pattern); the answers for the
// others are the interpreter's, handed in by the caller, and the verdicts weigh every answer
// by its rows.

/// The default date formats, in the order they are tried.
inline constexpr const char* kDefaultDateFormats[] = {"%Y-%m-%d",  "%d/%m/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y.%m.%d",
                                                      "%B %d, %Y", "%d %b %Y", "%Y%m%d",   "%d/%m/%y"};
inline constexpr std::size_t kDefaultDateFormatCount = std::size(kDefaultDateFormats);

/// Whether the locale's month names and abbreviations (lower case, January first) are the
/// English ones that the native date matcher reads.
bool english_months(const std::vector<std::string>& names, const std::vector<std::string>& abbreviations);

/// One distinct value of a column.
struct DistinctEntry {
  bool text = false;
  bool ascii = false;
  bool encodable = false;  // UTF-8 holds the text (no lone surrogate)
  std::string utf8;        // the text, lone surrogates passed through
};

/// A column's distinct values, the rows holding each and its missing rows.
struct DistinctValues {
  std::int64_t rows = 0;
  std::int64_t missing = 0;
  std::vector<DistinctEntry> values;
  std::vector<std::int64_t> weights;

  bool any_text() const;
  bool any_non_text() const;
  /// No missing row and every distinct value a text.
  bool only_texts() const;
  /// As many distinct values as rows.
  bool all_distinct() const { return static_cast<std::int64_t>(values.size()) == rows; }
};

/// Sets `rows`, `missing` and `weights` from each row's position of its distinct value in
/// `values` (negative: missing).
void count_codes(std::span<const std::int64_t> codes, DistinctValues& column);

/// What a reader of a whole column (pandas' date or number reader) is handed: each distinct
/// text once, and the rows of the values that are not text one by one (Python equality joins
/// values that such a reader reads apart: 1, 1.0, True).
struct ReaderEntries {
  std::vector<std::int64_t> text_ids;    // positions in `values`
  std::vector<std::int64_t> other_rows;  // rows
  std::size_t size() const { return text_ids.size() + other_rows.size(); }
};
ReaderEntries reader_entries(const DistinctValues& column, std::span<const std::int64_t> codes);

/// The rows the reader leaves missing, from its missing flags on the entries (texts first,
/// then the other rows), the missing rows included.
std::int64_t unreadable_count(const DistinctValues& column, const ReaderEntries& entries,
                              std::span<const bool> unreadable);

/// The words the interpreter's free-form date reader knows, in lower case: month and weekday
/// names, the words it skips, AM/PM, time units and zone names.
using DateReaderWords = std::set<std::string, std::less<>>;

/// Whether that reader certainly leaves the ASCII `text` unread: it holds a run of letters
/// that is none of `words`, none of the words read before it ("now", "today") and could not
/// be a zone name (at most five capitals), and no "q" (the quarters "2005Q1", "Q1 2005").
bool certainly_unreadable_date(std::string_view text, const DateReaderWords& words);

/// Takes the ASCII texts that `certainly_unreadable_date` settles out of `entries` (they need
/// not be read) and answers the number of rows that hold them.
std::int64_t settle_unreadable_dates(const DistinctValues& column, ReaderEntries& entries,
                                     const DateReaderWords& words);

/// The number of answers the date formats give over the column: "None" for missing rows,
/// "NaT" for values that are not text or match no format, else the first matching format.
/// `answers` holds the interpreter's answer for the texts it judged; the others are matched
/// against the default formats when `native` (every text judged by the interpreter otherwise).
std::size_t date_format_answers(const DistinctValues& column, const std::vector<std::optional<std::string>>& answers,
                                bool native);

/// Whether the texts mix capitalisation styles (see `mixed_styles`); `styles` holds the
/// styles of the texts beyond ASCII, read by the caller from the interpreter's character
/// classes; the ASCII ones are judged here.
bool mixed_capitalisation(const DistinctValues& column, std::vector<TextStyles> styles);

/// The characters other than ASCII letters and digits that more than 5% of the rows hold.
std::int64_t separator_count(const DistinctValues& column);

/// Whether every row holds a text that UTF-8 holds.
bool all_utf_8(const DistinctValues& column);

/// Whether every row holds a UUID text; `valid` holds the interpreter's answers for the texts
/// beyond ASCII, the ASCII ones are read here.
bool all_uuids(const DistinctValues& column, std::vector<char> valid);

/// Whether every row holds a distinct integral number; `integral` holds the interpreter's
/// answers for the values other than ASCII texts, those are read here as `float()` would.
bool unique_integers(const DistinctValues& column, std::vector<char> integral);

/// Whether every row holds a distinct text that matches; `matched` holds the answers of a
/// pattern of the user's, or nothing for the default pattern, which is matched here.
bool unique_emails(const DistinctValues& column, std::optional<std::vector<char>> matched);

}  // namespace pellar::core::metrics
