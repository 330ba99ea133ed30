#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {

// Whether a column that a scan state took for an identifier on its sample of rows still
// identifies the rows of the whole table, so that a record-id test is bound to it.

/// What the recommender reads of one candidate column of the whole table.
struct IdCandidate {
  /// Distinct present values over all rows.
  std::int64_t distinct = 0;
  /// Rows of the table, missing cells included.
  std::int64_t rows = 0;
  /// Its label marks it as an identifier ("_id" in the lower-cased name): the user says so.
  bool named_as_id = false;
  /// It holds date-times or durations, which never identify rows.
  bool holds_times = false;
};

/// The distinct share at or below which a column named as an id is the key of another table
/// that this one repeats (a customer id of a table of payments), not the id of its records.
inline constexpr double kRepeatedKeyShare = 0.5;

/// A column named as an id counts unless its values repeat throughout the table (a distinct
/// share of at most `kRepeatedKeyShare`). Otherwise its distinct share over every row must
/// stay above `threshold`: a sample of 100 rows looks distinct for any column with a few
/// hundred values or more (a date of a few years, an amount in cents), whose values then
/// repeat throughout the table and would be reported as repeated record ids.
bool confirmed_identifier(const IdCandidate& column, double threshold);

// Whether a table's columns make repeated rows expected by chance, so that the test that
// fails on a single repeated row is not bound to it.

/// The chance of a repeated row the duplicate-row test may leave to chance: the significance
/// level of the findings.
inline constexpr double kChanceRepeatLevel = 0.05;

/// The expected number of pairs of the table's `rows` rows that agree on every column when
/// the columns are independent, each with the value counts observed (`value_counts[j]`, a
/// missing value counted as a value of its own): C(rows, 2) times the product over the
/// columns of the share of pairs of rows that agree on that column. A column of distinct
/// values makes it 0.
double expected_chance_repeats(std::span<const std::vector<std::int64_t>> value_counts, std::int64_t rows);

/// Whether a repeated row of such a table is expected by chance: the expected number of
/// repeated pairs exceeds `kChanceRepeatLevel`, which bounds the chance that any repeats (a
/// few low-cardinality columns repeat rows at random; a table with an identifier or a
/// measured amount does not).
bool repeats_expected(std::span<const std::vector<std::int64_t>> value_counts, std::int64_t rows);

/// The expected number of repeated pairs among the table's distinct rows, each column
/// taken with the share of agreeing pairs it has among the pairs that agree on the column
/// it depends on most (of those with more values, or of those with fewer: the larger estimate), so that a column that
/// follows from another (a customer's region beside the customer's total, a feature scaled from another) does not
/// shrink the chance as an independent one would. `column_codes[j][r]` is the code of row `r` in column `j`, equal
/// values (a missing value included) sharing one code. A column that holds one value wherever two before it agree
/// (a ratio of two of them) adds nothing, where those agreeing pairs are enough to tell. Repeated rows count once, so
/// repeats planted in the table do not make themselves expected; a column whose values are distinct over the distinct
/// rows makes it 0. The columns are read only until the estimate reaches `kChanceRepeatLevel`, which it then does not
/// leave.
double expected_repeats_of_distinct_rows(std::span<const std::vector<std::int64_t>> column_codes);

/// Whether a repeated row of the table of `rows` rows whose columns `column_codes` gives
/// is expected by chance, by either estimate: the columns independent over every row, or
/// the distinct rows with the columns that depend on others left out. A table without
/// columns (none could be coded) repeats its rows.
bool repeats_expected_by_codes(std::span<const std::vector<std::int64_t>> column_codes, std::int64_t rows);

}  // namespace pellar::engine::implementations::test_recommenders
