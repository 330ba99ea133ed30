#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::datasets {

// Guessing which columns of a Spark frame are categorical and which continuous, and counting
// a numeric column per equal-width bucket, over the edge's input frame 0.

struct SchemaField {
  std::string name;
  std::string type;
};

/// The guess's one aggregate: count(1), then per integral or decimal column its present
/// values and their distinct values, and which columns those are.
struct ColumnGuessPlan {
  plans::Expr plan;
  std::vector<std::string> categorical, continuous, counted;
  std::size_t cells = 1;  ///< the guess's own cells; `more` aggregates follow them
};
ColumnGuessPlan column_guess_plan(const std::vector<SchemaField>& fields, std::vector<plans::Expr> more = {});

/// (categorical, continuous) names, each sorted by code point and without repeats: a counted
/// column is categorical when its present values are codes by the kind rule of the pandas
/// builders (`core::datasets::guessed_kind`: at most 30 distinct values, which repeat a
/// thousand times on average), floating columns are continuous, other types categorical, and
/// a name categorical anywhere is not continuous.
std::pair<std::vector<std::string>, std::vector<std::string>> column_guess_from(const ColumnGuessPlan& guess,
                                                                                const plans::Row& row);

/// The id guess over the columns no kind list names: per integral column its present and
/// distinct values, per text column its present values and those written as an identifier (a
/// UUID, or a hexadecimal digest of 64 digits or more). Its aggregates follow another plan's
/// cells, the rows counted in the first cell.
struct IdGuessPlan {
  std::vector<plans::Expr> aggregates;
  std::vector<std::string> integral, texts;
};
IdGuessPlan id_guess_plan(const std::vector<SchemaField>& candidates);

/// The id guess's verdicts, its cells read from `first`: the integral columns whose every row
/// holds a distinct value, and the texts whose every row is written as an identifier, which
/// identify the rows where their distinct values number `rows` too. `repeating`: the integral
/// columns with a value in every row that repeat some values but not most, with their distinct
/// counts, which identify the records where only copied rows repeat them
/// (`core::datasets::identifies_copied_records`).
struct IdGuess {
  std::int64_t rows = 0;
  std::vector<std::string> identifying, texts_to_count;
  std::vector<std::pair<std::string, std::int64_t>> repeating;
};
IdGuess id_guess_from(const IdGuessPlan& guess, const plans::Row& row, std::size_t first);

/// Whether a column with a value in each of `rows` rows and `distinct` distinct values repeats
/// few enough of them to be an id of a table that holds some rows twice.
bool repeats_as_copies(std::int64_t rows, std::int64_t distinct);

/// The aggregate of the number of distinct rows over `columns` (one cell).
plans::Expr distinct_rows_plan(const std::vector<std::string>& columns);

/// The aggregate of the distinct values of `columns` (one cell each, in order).
plans::Expr distinct_values_plan(const std::vector<std::string>& columns);

/// Rows (bucket, count) of `width_bucket(column, low, high, bins)` for the buckets first..last
/// (bucket 0 holds what lies below `low`), `low` and `high` Columns (literals of the bounds as
/// the caller holds them).
plans::Expr width_bucket_plan(const std::string& column, const plans::Expr& low, const plans::Expr& high,
                              std::int64_t bins, std::int64_t last, std::int64_t first = 1);
/// The counts of buckets first..last in bucket order.
std::vector<std::int64_t> width_bucket_counts(std::span<const plans::Row> rows, std::int64_t last,
                                              std::int64_t first = 1);

}  // namespace pellar::spark::datasets
