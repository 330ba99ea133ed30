/*
 * Answers whole-column questions about mixed data types from distinct values, so a text is judged
 * once and its answer counts for as many rows as hold it. count_codes fills the row, missing and
 * weight counts that the counting functions read. For the date reader, reader_entries lists what
 * must be read, settle_unreadable_dates takes out texts that need no reading, and unreadable_count
 * turns the reader's flags for the rest into rows. Parallel passes write only to their own slot of
 * a presized vector; merging into sets, maps and totals is serial.
 */
#include "core/metrics/mixed_datatypes_distinct.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "common/parallel.hpp"

namespace pellar::core::metrics {
namespace {

constexpr std::size_t kMinBlock = 2048;

// Runs `judge(i)` for every distinct value, in parallel.
template <typename Judge>
void judge_each(std::size_t count, Judge judge) {
  common::parallel_blocks(count, kMinBlock, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) judge(i);
  });
}

// True for an empty vector, so a column with no values passes the checks that end here.
bool all_set(const std::vector<char>& flags) {
  return std::all_of(flags.begin(), flags.end(), [](char v) { return v != 0; });
}

}  // namespace

// Holds only for twelve lower-case names in calendar order, each abbreviation being the first
// three letters: "sep" passes, "sept" does not. The sizes are compared first because the loop
// indexes both lists.
bool english_months(const std::vector<std::string>& names, const std::vector<std::string>& abbreviations) {
  static constexpr const char* kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                           "july",    "august",   "september", "october", "november", "december"};
  if (names.size() != std::size(kNames) || abbreviations.size() != std::size(kNames)) return false;
  for (std::size_t m = 0; m < std::size(kNames); ++m) {
    if (names[m] != kNames[m] || abbreviations[m] != std::string_view(kNames[m]).substr(0, 3)) return false;
  }
  return true;
}

bool DistinctValues::any_text() const {
  return std::any_of(values.begin(), values.end(), [](const DistinctEntry& d) { return d.text; });
}

bool DistinctValues::any_non_text() const {
  return std::any_of(values.begin(), values.end(), [](const DistinctEntry& d) { return !d.text; });
}

bool DistinctValues::only_texts() const { return missing == 0 && !any_non_text(); }

// A negative code marks a missing row; any other must index `column.values`, as no upper bound is
// checked. With three values, codes {0, 2, -1, 0} give rows 4, missing 1 and weights {2, 0, 1}.
void count_codes(std::span<const std::int64_t> codes, DistinctValues& column) {
  column.rows = static_cast<std::int64_t>(codes.size());
  column.missing = 0;
  column.weights.assign(column.values.size(), 0);
  for (std::int64_t code : codes) {
    if (code < 0) {
      ++column.missing;
    } else {
      ++column.weights[static_cast<std::size_t>(code)];
    }
  }
}

// Texts are listed once per distinct value, other entries once per row. Values {"a", 5} with codes
// {0, 1, 1, -1} give text_ids {0} and other_rows {1, 2}; the missing row appears in neither.
ReaderEntries reader_entries(const DistinctValues& column, std::span<const std::int64_t> codes) {
  ReaderEntries entries;
  std::vector<char> other(column.values.size(), 0);
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (column.values[i].text) {
      entries.text_ids.push_back(static_cast<std::int64_t>(i));
    } else {
      other[i] = 1;
    }
  }
  if (entries.text_ids.size() == column.values.size()) return entries;
  for (std::size_t row = 0; row < codes.size(); ++row) {
    const std::int64_t code = codes[row];
    if (code >= 0 && other[static_cast<std::size_t>(code)])
      entries.other_rows.push_back(static_cast<std::int64_t>(row));
  }
  return entries;
}

// `unreadable` holds the flags of text_ids first, then those of other_rows, in the same order. A
// text adds its weight, another entry adds one row. In the example of reader_entries, flags {true,
// false, true} give 1 missing + 1 + 1 = 3.
std::int64_t unreadable_count(const DistinctValues& column, const ReaderEntries& entries,
                              std::span<const bool> unreadable) {
  std::int64_t invalid = column.missing;
  for (std::size_t k = 0; k < entries.text_ids.size(); ++k) {
    if (unreadable[k]) invalid += column.weights[static_cast<std::size_t>(entries.text_ids[k])];
  }
  for (std::size_t k = 0; k < entries.other_rows.size(); ++k) {
    if (unreadable[entries.text_ids.size() + k]) ++invalid;
  }
  return invalid;
}

// True only when the text is sure to fail; false means undecided and leaves it to the reader. One
// unknown word is enough, but the scan must reach the end, since a later word can still make the
// text undecided: "hello 12" gives true, "hello EST" false.
bool certainly_unreadable_date(std::string_view text, const DateReaderWords& words) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool unknown_word = false;
  std::string lower;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == 'q' || text[i] == 'Q') return false;
    if (!letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool capitals = true;
    lower.clear();
    for (; end < text.size() && letter(text[end]); ++end) {
      const char c = text[end];
      if (c == 'q' || c == 'Q') return false;
      capitals = capitals && c >= 'A' && c <= 'Z';
      lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    // Short all-capital words may be read as time zone names, and this also covers the "T" between
    // date and time.
    if (capitals && end - i <= 5) return false;
    if (lower == "now" || lower == "today") return false;
    if (!words.contains(lower)) unknown_word = true;
    i = end;
  }
  return unknown_word;
}

std::int64_t settle_unreadable_dates(const DistinctValues& column, ReaderEntries& entries,
                                     const DateReaderWords& words) {
  // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
  // slots a data race.
  std::vector<char> settled(entries.text_ids.size(), 0);
  judge_each(entries.text_ids.size(), [&](std::size_t k) {
    const DistinctEntry& entry = column.values[static_cast<std::size_t>(entries.text_ids[k])];
    settled[k] = entry.ascii && certainly_unreadable_date(entry.utf8, words) ? 1 : 0;
  });
  std::int64_t rows = 0;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < entries.text_ids.size(); ++k) {
    const std::int64_t id = entries.text_ids[k];
    if (settled[k]) {
      rows += column.weights[static_cast<std::size_t>(id)];
    } else {
      // Compacts in place and keeps the order; `kept` never passes `k`, so no unread id is
      // overwritten. Positions shift, so flags for unreadable_count must follow the shortened
      // list, and the returned rows are not part of its result.
      entries.text_ids[kept++] = id;
    }
  }
  entries.text_ids.resize(kept);
  return rows;
}

// A given answer takes precedence; a text without one is matched here if `native`, and otherwise
// adds nothing. Since default_date_format expects ASCII, other texts need an answer when `native`
// is set. Texts matching no format share "NaT" with non-text entries, so a missing row, a number
// and an unmatched text make 2 answers.
std::size_t date_format_answers(const DistinctValues& column, const std::vector<std::optional<std::string>>& answers,
                                bool native) {
  std::set<std::string> found;
  if (column.missing > 0) found.insert("None");
  // An entry that is not text matches no format.
  if (column.any_non_text()) found.insert("NaT");
  std::vector<int> matched(column.values.size(), -1);
  if (native) {
    judge_each(column.values.size(), [&](std::size_t i) {
      if (column.values[i].text && !answers[i]) matched[i] = default_date_format(column.values[i].utf8);
    });
  }
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (!column.values[i].text) continue;
    if (answers[i]) {
      found.insert(*answers[i]);
    } else if (native) {
      found.insert(matched[i] < 0 ? std::string("NaT") : std::string(kDefaultDateFormats[matched[i]]));
    }
  }
  return found.size();
}

// `styles` needs one slot per distinct value. ASCII texts are overwritten here, while other texts
// keep the style passed in.
bool mixed_capitalisation(const DistinctValues& column, std::vector<TextStyles> styles) {
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].text && column.values[i].ascii) {
      styles[i] = text_styles(ascii_char_cases(column.values[i].utf8));
    }
  });
  std::vector<TextStyles> texts;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (column.values[i].text) texts.push_back(styles[i]);
  }
  return mixed_styles(texts);
}

std::int64_t separator_count(const DistinctValues& column) {
  if (column.rows == 0) return 0;
  std::vector<std::vector<char32_t>> separators(column.values.size());
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].text) separator_code_points(column.values[i].utf8, separators[i]);
  });
  std::map<char32_t, std::int64_t> rows_with;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    // Each value lists a code point once, so adding its weight counts rows, not occurrences.
    for (char32_t c : separators[i]) rows_with[c] += column.weights[i];
  }
  std::int64_t count = 0;
  for (const auto& [c, rows] : rows_with) {
    // Missing rows count in the denominator and the limit is strict: of 100 rows, a separator in 5
    // is left out and one in 6 is counted.
    if (static_cast<double>(rows) / static_cast<double>(column.rows) > 0.05) ++count;
  }
  return count;
}

bool all_utf_8(const DistinctValues& column) {
  if (column.missing > 0) return false;
  return std::all_of(column.values.begin(), column.values.end(),
                     [](const DistinctEntry& d) { return d.text && d.encodable; });
}

// `valid` brings the answers for non-ASCII texts; those for ASCII texts are replaced here.
bool all_uuids(const DistinctValues& column, std::vector<char> valid) {
  if (!column.only_texts()) return false;
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].ascii) valid[i] = uuid_text(column.values[i].utf8) ? 1 : 0;
  });
  return all_set(valid);
}

bool unique_integers(const DistinctValues& column, std::vector<char> integral) {
  if (column.missing > 0) return false;  // float() of a missing marker is NaN or fails
  judge_each(column.values.size(), [&](std::size_t i) {
    const DistinctEntry& d = column.values[i];
    // Non-text entries and non-ASCII texts keep the caller's answer. For ASCII texts, "3.0"
    // passes, while "3.5" and "abc" do not.
    if (!(d.text && d.ascii)) return;
    const std::optional<double> number = float_text(d.utf8);
    integral[i] = number && is_integral(*number) ? 1 : 0;
  });
  // The distinct values are those of Python equality (1 == 1.0 == True, "1" != 1).
  return all_set(integral) && column.all_distinct();
}

bool unique_emails(const DistinctValues& column, std::optional<std::vector<char>> matched) {
  if (!column.only_texts()) return false;
  // Given answers are used as they are; without them the default pattern is matched here. Every
  // value is a text by now, so the loop need not check.
  if (!matched) {
    matched.emplace(column.values.size(), 0);
    judge_each(column.values.size(),
               [&](std::size_t i) { (*matched)[i] = matches_default_email(column.values[i].utf8) ? 1 : 0; });
  }
  return all_set(*matched) && column.all_distinct();
}

}  // namespace pellar::core::metrics
