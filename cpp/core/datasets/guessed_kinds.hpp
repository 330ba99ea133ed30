#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellar::core::datasets {

class TableColumn;

// How a builder (and the trees, when no kinds are given) decides a column's kind from what its
// values are: what the column holds, how many distinct values its present cells take and
// whether those are whole numbers, never the number of rows alone. A column drawn from the same
// source therefore gets the same kind at a thousand rows as at a million.

/// What a column's type holds.
enum class ColumnHolds {
  /// Numbers of a plain width: int16, int32, int64, float16, float32, float64 (or pandas'
  /// nullable forms of them).
  kNumbers,
  /// Date-times (of any unit or zone) or Python dates.
  kDates,
  /// Anything else: texts, truth values, categories, int8 and unsigned integers.
  kOther,
};

/// The kind a column is given.
enum class GuessedKind { kCategorical, kContinuous, kDate };

/// What is counted of a column of numbers: its present cells, their distinct values (counted
/// up to `kMaxCodes + 1`: beyond that the column is continuous whatever the rest) and whether
/// every present value is a whole number.
struct NumberFacts {
  std::int64_t present = 0;
  std::int64_t distinct = 0;
  bool whole = true;
};

/// The most distinct values a column of numbers may take and still be a code.
inline constexpr std::int64_t kMaxCodes = 30;
/// The largest share of distinct values among the present values of a code: each of its
/// values repeats a thousand times on average.
inline constexpr double kMaxCodeShare = 0.001;

/// The kind of a column: dates are dates, other non-numbers categorical, and numbers
/// categorical only when they are codes (whole numbers, at most `kMaxCodes` distinct values,
/// which repeat: a share of distinct values among the present ones below `kMaxCodeShare`), or
/// when no cell holds a number (one category: missing); every other column of numbers, an
/// integer column with gaps among them, is continuous.
GuessedKind guessed_kind(ColumnHolds holds, const NumberFacts& facts);

/// The facts of a float64 or int64 column (NaN and flagged cells are missing); a column of
/// another type counts as one of no present value.
NumberFacts number_facts(const TableColumn& column);

/// What the present cells of a column of Python objects hold: truth values (True, False) and
/// anything else, counted until the first other value.
struct ObjectCells {
  std::int64_t truth = 0;
  std::int64_t other = 0;
};

/// Whether a column of objects is a truth column: some cell holds a truth value and every other
/// one is missing. `pandas.read_csv` reads a truth column with blanks so (True, False and NaN);
/// a builder keeps it as truth values (pandas' `boolean`, the blanks missing), categorical as
/// every truth column is, where a conversion to numbers would make it floats of 1 and 0 that the
/// rule for numbers takes for continuous on fewer than two thousand rows.
bool holds_truth_values(const ObjectCells& cells);

/// Whether a text is a code written with leading zeros ("02139", "007", "-01"): a whole number
/// whose first digit is a 0 followed by another digit. A column of texts holding one is a
/// column of codes, which a builder keeps as texts (categorical, as texts are), where reading
/// them as numbers would merge "02139" with "2139" and lose the codes' written form.
bool zero_padded_code(std::string_view text);

/// What is counted of a categorical column to tell whether its values name segments of rows:
/// its present cells and how many of them hold a value that no other cell holds.
struct LevelFacts {
  std::int64_t present = 0;
  std::int64_t singletons = 0;
};

/// Whether a categorical column's values name segments of rows that can be weighed: not when
/// most of its present cells hold a value of their own (a free comment, an id written as text),
/// for then a new row's value is more likely unseen than seen (Good-Turing: the share of a new
/// sample's rows whose value is unseen is about the share of cells seen once), and each level
/// is a segment of a row or two that chance alone sets apart. Such a column is no segment
/// feature: the bias identification makes no level of it a segment.
bool names_segments(const LevelFacts& facts);

/// The warning that the feature `shown` (as the user writes it) is no segment feature.
std::string no_segments_message(const std::string& shown);

}  // namespace pellar::core::datasets
