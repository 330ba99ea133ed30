#pragma once

#include <cstdint>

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

}  // namespace pellar::core::datasets
