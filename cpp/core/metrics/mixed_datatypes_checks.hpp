#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <string_view>
#include <vector>

namespace pellar::core::metrics {

// Matchers of the mixed-datatypes checks for one text each, keeping the interpreter's own
// rules: CPython's strptime for the nine default date formats, uuid.UUID's reading of a
// hexadecimal text, float()'s number grammar, re.match of the default e-mail pattern.
// The ASCII matchers expect ASCII texts (callers hand others to the interpreter, whose
// digits, spaces and case folding reach beyond ASCII); the others take UTF-8.

/// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);

/// The position in the default date-format list of the first format that
/// `datetime.strptime` accepts the ASCII text with, or -1.
int default_date_format(std::string_view text);

/// Whether `uuid.UUID(text)` reads the ASCII text.
bool uuid_text(std::string_view text);

/// `float(text)` for an ASCII text, or nothing where it raises.
std::optional<double> float_text(std::string_view text);

/// Whether a float has no fractional part (`float.is_integer`).
bool is_integral(double value);

/// Whether re.match of "^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$" succeeds ($ also
/// before one final line feed).
bool matches_default_email(std::string_view text);

/// The distinct code points of a UTF-8 text (surrogates allowed) other than ASCII letters
/// and digits, ascending.
void separator_code_points(std::string_view text, std::vector<char32_t>& out);

/// `str.isupper()` and `str.islower()` of an ASCII text.
struct TextCase {
  bool upper = false;
  bool lower = false;
};
TextCase ascii_case(std::string_view text);

// Columns of a numeric, boolean or date-time type answer every check from their type and a
// few counts, with the answers the per-entry reading gives: no entry is text, pandas' date
// reader takes a number as nanoseconds since 1970 (missing outside the 64-bit range and at
// its lowest value, which is the missing date-time), and its number reader keeps every
// number, truth value and date-time.

enum class TypedKind { kBoolean, kInteger, kFloat, kDatetime };

struct TypedColumnFacts {
  std::int64_t rows = 0;
  std::int64_t missing = 0;           // NaN or NaT entries
  std::int64_t unreadable_dates = 0;  // entries the date reader leaves missing
  std::int64_t non_numeric = 0;       // entries the number reader leaves missing
  bool unique_integers = false;       // no entry missing, every one integral, all distinct (when asked)
};

/// Facts of a column of 64-bit integers (booleans as 0 and 1, date-times as their int64
/// count, NaT at the lowest value). Distinctness, which sorts a copy, only when `uniqueness`.
/// `flags`, when given (one byte a row, nonzero where the entry is missing), are pandas'
/// nullable integers' or truth values' missing flags: a flagged entry is missing whatever
/// its value, and both readers leave it missing.
TypedColumnFacts typed_column_facts(TypedKind kind, std::span<const std::int64_t> values, bool uniqueness,
                                    std::span<const std::uint8_t> flags = {});

/// Facts of a column of floats.
TypedColumnFacts typed_column_facts(std::span<const double> values, bool uniqueness);

/// Facts of a column of pandas' nullable floats (`flags` as above); nothing where an entry
/// that is not flagged holds NaN, which the two readers take differently (the date reader
/// leaves it missing, the number reader keeps it).
std::optional<TypedColumnFacts> flagged_float_facts(std::span<const double> values, std::span<const std::uint8_t> flags,
                                                    bool uniqueness);

/// The kind of a column of NumPy type kind "f", "i", "b" or "M"; nothing for any other
/// (unsigned numbers beyond the signed 64-bit range read differently per value).
std::optional<TypedKind> typed_kind_of(std::string_view numpy_kind);

/// The share of entries the date reader leaves missing; NaN without an entry.
double unreadable_date_share(const TypedColumnFacts& facts);

/// The number of distinct date-format answers: "None" for missing entries, "NaT" for the
/// others (none of them is text).
std::int64_t typed_date_format_count(const TypedColumnFacts& facts);

/// The share of entries the number reader leaves missing; nothing without an entry.
std::optional<double> non_numeric_share(const TypedColumnFacts& facts);

}  // namespace pellar::core::metrics
