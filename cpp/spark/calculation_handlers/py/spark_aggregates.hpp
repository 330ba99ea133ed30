#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::spark::calculation_handlers::py {

// The aggregations several Spark handlers share. Each builds a lazy plan on the frame's own
// session with Column expressions and brings back one aggregated row.

/// `DataFrame` of `pyspark.sql.classic.dataframe` and of `pyspark.sql.dataframe`, imported
/// unconditionally: without the classic module the import fails.
nb::object classic_frame_class();
nb::object frame_class();

/// The name of a frame's first column (an IndexError for a frame without columns).
nb::object first_column_name(nb::handle frame);

/// A value of a collected row as a double; None gives NaN.
double value_or_nan(nb::handle value);

/// The column `name` of `frame` alone, its missing values dropped: nulls, and NaN in a
/// floating column, which counts as missing as it does in memory.
nb::object present_values(nb::handle frame, nb::handle name);

/// Rows, least and greatest present value of one column, from one aggregate.
struct ColumnSummary {
  std::int64_t rows = 0;
  std::int64_t present = 0;
  double low = 0.0;
  double high = 0.0;
};
ColumnSummary summarize_column(nb::handle frame, nb::handle name);

/// Counts of the column's values per bucket of `edges`, as the in-memory histogram counts
/// them: [e_i, e_i+1), the last bucket closed, values outside the edges and missing ones
/// not counted; and the column's present values (neither null nor NaN, inside the edges or
/// not), which the shares divide by. One group-by bringing back a row per non-empty bucket
/// (and one for the rows outside them); edges holding NaN count nothing. Fewer than two
/// edges make no bucket and run nothing (present then 0).
struct BucketCounts {
  std::vector<std::int64_t> counts;
  std::int64_t present = 0;
};
BucketCounts counts_on_edges(nb::handle frame, nb::handle name, std::span<const double> edges);

/// The bucket of `value` (a double Column) among `edges` as `counts_on_edges` counts it: an
/// int Column, null for a value in no bucket (and for every value when the edges hold NaN
/// or are fewer than two).
nb::object bucket_column(nb::handle value, std::span<const double> edges);

/// The missing cells (null, or NaN in a floating column) of the column `name` of `frame`:
/// one aggregate.
std::int64_t missing_count(nb::handle frame, nb::handle name);

/// The rate of rows satisfying `hit` among the rows satisfying `rows` (all rows when None):
/// one aggregate of the average of a 0/1 indicator (a null comparison counts 0); NaN when
/// no row is considered.
double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit);

/// A Column equal to the double `value` (`lit` of a Python float, a DOUBLE literal).
nb::object double_lit(double value);

/// Calls each of `actions` (bound methods such as a frame's `first` or `collect`) and answers
/// their results in order. Two or more run on threads of their own, so that Spark runs their
/// jobs side by side and one job's start-up and last tasks overlap another's work; each thread
/// keeps the calling thread's local properties (job group, scheduler pool) and the tags of
/// `session`. The first error is raised once all have ended.
std::vector<nb::object> run_together(nb::handle session, const std::vector<nb::object>& actions);

/// A Column equal to the array<bigint> of `values`: one text literal split at its commas and
/// cast, which the optimizer folds to a constant, so that a long array costs one call into
/// Spark rather than one per element. `values` must not be empty.
nb::object long_array_lit(std::span<const std::int64_t> values);

/// The same for array<double>: finite values as their shortest text that reads back as the
/// same double (and a literal per element when one is not finite).
nb::object double_array_lit(std::span<const double> values);

}  // namespace pellar::spark::calculation_handlers::py
