#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {

// The probes that decide, from a sample of a text column, which mixed-datatype tests fit
// it: UUID texts, one letter case, separators, e-mail addresses. They read the cells as
// texts (a missing cell has none) and follow the pandas string methods the tests are
// phrased in, for ASCII text; a column with other cells is left to those methods.

/// One sampled column of texts: each cell its text, or nothing when the cell is missing.
using TextCells = std::vector<std::optional<std::string>>;

/// Whether `text` is a UUID in one of its usual spellings: braces, "urn:" and "uuid:"
/// prefixes and dashes anywhere, 32 hexadecimal digits.
bool is_valid_uuid(std::string_view text);

/// Whether every text of `texts` is a UUID.
bool all_uuids(const std::vector<std::string>& texts);

/// Whether every present cell is upper case, or every present cell lower case, as
/// `str.isupper`/`str.islower` answer (a cell without letters is neither); true for a
/// column without present cells.
bool one_letter_case(const TextCells& cells);

/// Whether every present cell holds a separator: one of "-_.:|/\;," or white space.
bool all_separated(const TextCells& cells);

/// Whether every cell is present and an e-mail address: a local part of letters, digits
/// and "_.+-", "@", a domain label of letters, digits and "-", a dot and a rest of letters,
/// digits, "-" and "."; a final line break is allowed, as `re.match` allows it before "$".
bool all_emails(const TextCells& cells);

/// What a column's cells say of their conversion to numbers with failures made missing
/// (`pandas.to_numeric(..., errors="coerce")`): every cell converts to a number, some cell
/// is missing or fails, or the texts hold spellings decided only by pandas' own parser
/// (infinities, "nan", very long or very large numbers, control characters).
enum class NumericCells { kAll, kNotAll, kUndecided };
NumericCells numeric_cells(const TextCells& cells);

/// Whether no two cells are equal, a missing cell being a value of its own; nothing when
/// two or more are missing (None and NaN, which the texts no longer tell apart, are not
/// equal to each other in an object column).
std::optional<bool> distinct_cells(const TextCells& cells);

/// Whether every present cell is ASCII text, which the probes read without the pandas methods.
bool ascii_only(const TextCells& cells);

}  // namespace pellar::engine::implementations::test_recommenders
