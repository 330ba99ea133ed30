#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::datasets::py {

// The operations over Spark frames that the Spark datasets stand on. Every plan is built
// with the DataFrame API on the frame's own session: names through `column_of`, values
// through `F.lit`, no SQL text. Only one-row aggregates and bucket counts come back.

/// `pyspark.sql.functions`, imported on first use.
nb::module_ functions();

/// `F.<name>(argument)` of a function of one plain argument (`expr`, `col`): the Column the
/// JVM's function of that name makes. PySpark looks the function up by reflection at every call,
/// two commands to the JVM before the call; here each is looked up once per gateway.
nb::object call_function(const char* name, nb::handle argument);

/// A column of a frame referred to by its quoted name, so that a name with a dot or a
/// backquote names that column and nothing nested.
nb::object column_of(nb::handle name);

/// `F.lit(value)`.
nb::object lit(nb::handle value);

/// The type names (`typeName()`) of a frame's columns, first of each name.
plans::ColumnTypes column_types(nb::handle frame);

/// The `typeName()` of the first column of `frame` named exactly `name`; empty when none.
std::string column_type(nb::handle frame, nb::handle name);

using plans::is_floating_type;
using plans::is_numeric_type;

/// Whether the cell of column `name` of `frame` is missing, as a column of truth values
/// (never null): a null, or NaN in a floating column. `present_cell` is its negation.
nb::object missing_cell(nb::handle frame, nb::handle name);
nb::object present_cell(nb::handle frame, nb::handle name);

/// `hash_df(df)`: the sum over the rows of `xxhash64` of every column, in column order,
/// wrapped to a signed 64-bit value (0 without rows). The sum is taken exactly in Spark as
/// a decimal and wrapped on the driver, so the session's ANSI mode cannot make it overflow.
std::int64_t hash_df(nb::handle frame);

/// The wrapped row-hash sum of `hash_df` and the row count, from one aggregate.
struct RowHashes {
  std::int64_t sum = 0;
  std::int64_t rows = 0;
};
RowHashes row_hashes(nb::handle frame);
/// The row hashes from an aggregate's row count and its sum of the rows' hashes (as a decimal).
RowHashes row_hashes_from(nb::handle rows_cell, nb::handle sum_cell);
/// The row hashes of each of `frames`, in their order, from one job.
std::vector<RowHashes> row_hashes_of(const std::vector<nb::object>& frames);

/// The rows of `frame` that satisfy `condition` (the frame itself for the empty text). A
/// condition in the datasets' condition language is parsed by its one parser and built as
/// Column expressions with the pandas meaning (a missing value satisfies only "!="); any
/// other text is handed to `filter` as Spark SQL, unchanged.
nb::object filtered(nb::handle frame, nb::handle condition);

/// `computeNumericHistogram(df, value_col, bins)`: (edges, counts) of `bins` equal-width
/// buckets over the column's own range, the maximum counted in the last bucket; a column
/// without values gives two empty lists and a constant column one bucket holding its values.
nb::tuple compute_numeric_histogram(nb::handle df, nb::handle value_col, std::int64_t bins);

/// The same histogram over the column's known extremes (none when it has no values).
nb::tuple histogram_between(nb::handle df, nb::handle value_col, nb::handle low, nb::handle high, std::int64_t bins);

/// `computeNumericHistogram2(df, value_col, max_val, min_val, bins)`: the same over given
/// bounds, values at or beyond the upper bound and below the lower one not counted.
nb::tuple compute_numeric_histogram2(nb::handle df, nb::handle value_col, nb::handle max_val, nb::handle min_val,
                                     std::int64_t bins);

/// `guess_cont_cat_col(data)`: (categorical names, continuous names), each sorted by code
/// point. Non-numeric columns are categorical, floating ones continuous, and an integral or
/// decimal one categorical when its distinct values (a null counting as one) are fewer than
/// 0.001 of the rows; all distinct counts come from one aggregate. Without rows an integral
/// column counts continuous.
nb::tuple guess_cont_cat_col(nb::handle data);

/// The kinds and the ids a builder guesses for a frame, in one job where it can.
struct FrameGuess {
  std::vector<std::string> categorical, continuous;  ///< as `guess_cont_cat_col`, when asked for
  std::vector<std::string> identifying;              ///< in `undecided`'s order
};

/// `guess_kinds`: the kinds of every column, as `guess_cont_cat_col`. `undecided`: the columns
/// whose every row may hold a distinct identifier: an integral column without gaps or repeats,
/// or texts each written as a UUID or a digest and all distinct. One aggregate, and one more
/// only where some texts are all written as identifiers. `record_columns`: the columns whose
/// values make a record, over which one more job counts the distinct rows where a column repeats
/// a few values (an id of a table that holds some records twice); none leaves such columns out.
FrameGuess guess_frame(nb::handle data, bool guess_kinds, const std::vector<std::string>& undecided,
                       const std::vector<std::string>& record_columns = {});

}  // namespace pellar::spark::datasets::py
