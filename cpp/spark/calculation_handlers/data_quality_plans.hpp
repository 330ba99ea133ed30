#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The data-quality scans over a Spark frame: one aggregate counts, per tested column, its
// missing cells (and its zeros for sparsity), or two aggregates count its z-score outliers (and
// the jobs of `outlier_peers_plans.hpp` judge them again where values repeat, where the extremes
// may be expected, and beside the tail of their side).
// Plans read the edge's input frame 0; columns are given by name and Spark type name.

struct TypedColumn {
  std::string name;
  std::string type;
};

/// count(1), then per column the missing cells (or, with `zeros`, the missing cells and the
/// numbers equal to 0 or false).
plans::Expr missing_cells_plan(const std::vector<TypedColumn>& columns, bool zeros);

/// Per column, its share of missing cells among the rows (NaN without rows).
std::vector<double> missing_fractions(const plans::Row& row, std::size_t columns);

/// The share of marked cells among all tested cells.
double sparsity_from(const plans::Row& row, std::size_t columns);

/// count, mean, population deviation, smallest and largest of each column's present values.
inline constexpr std::size_t kMomentCells = 5;
plans::Expr moments_plan(const std::vector<TypedColumn>& columns);

/// The second aggregate: per column with a positive deviation and an extreme whose z-score passes
/// the limit for `threshold` and its present values, the values that pass it; nothing when no
/// column is measured (a column not measured has no value beyond its limit). At a
/// threshold of 3 or more it also lists those values, which the rule judges again, counts the
/// values other than 0 and 1, those not non-negative whole numbers and the zeros, sums the distances of the
/// values within the limit from the mean and their squares (the moments of counts of events
/// without the values beyond the limit), and cuts the column at
/// approximate quantiles of a sample of its values (every 1/`kCutRanges`, and 2^-7 to
/// 2^-(6 + `kTailHalvings`) from each end): the ranges the later jobs count its values in.
inline constexpr std::size_t kCutRanges = 64;
inline constexpr std::size_t kTailHalvings = 6;

struct OutlierCounting {
  std::optional<plans::Expr> plan;
  std::vector<bool> measured;
  bool listed = false;
  double threshold = 0.0;
  /// Per column, its present values, mean, population deviation, |z| limit, smallest and largest value.
  std::vector<std::int64_t> present;
  std::vector<double> mean;
  std::vector<double> deviation;
  std::vector<double> limit;
  std::vector<double> low;
  std::vector<double> high;
};
OutlierCounting outliers_plan(const std::vector<TypedColumn>& columns, const plans::Row& moments, double threshold);

/// A column's values beyond the limit: how many rows hold them, and, where listed, each
/// distinct value with its rows.
struct BeyondLimit {
  std::int64_t rows = 0;
  std::vector<std::pair<double, std::int64_t>> held;
  bool zero_one = false;            ///< where listed: the column holds 0 and 1 alone
  bool whole_non_negative = false;  ///< where listed: it holds non-negative whole numbers alone
  std::int64_t not_zero_one = 0;    ///< where listed: its rows holding a value other than 0 and 1
  std::int64_t zero_rows = 0;       ///< where listed: its rows holding 0
  /// Where listed: the sums of the distances of the values within the limit from the column's
  /// mean, and of their squares.
  double within_shifted = 0.0;
  double within_squares = 0.0;
  std::vector<double> cuts;  ///< where listed: the cuts of its bins, ascending and distinct
};
std::vector<BeyondLimit> beyond_limit(const OutlierCounting& counting, const std::optional<plans::Row>& row);

/// What the first two jobs measured of the column `i` (its deviation is positive: two values at
/// least): its counts and moments, its octiles not yet known.
core::datasets::PresentShape measured_shape(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i);

/// Where the counts and moments of the column `i`, or of its values within the limit, excuse its
/// extremes (`moments_excuse_limit`, at its limit's chance per value), the value at and beyond
/// which that excuse ends: what the first two jobs measured decides it. Few counts beside zeros
/// (`few_counts_beside_zeros`) are not excused so: the binned pass judges them by their own law.
std::optional<double> measured_excuse_limit(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i);

/// The rows of the values beyond the limit that lie above the column's `mean` and at or beyond
/// `excused_below`, where the excuse of the column's counts ends: its outliers.
std::int64_t rows_past_excuse(const BeyondLimit& beyond, double mean, double excused_below);

/// Whether the column `i` has values beyond its limit that the rule judges again: not where its
/// counts and moments already decide them (`measured_excuse_limit`).
bool judged_again(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i);

/// How many rows pass `test`.
plans::Expr counted(const plans::Expr& test);

/// A double column of a present value (null for a missing cell).
plans::Expr present_double(const TypedColumn& column);

/// Whether a value is a whole number.
plans::Expr whole_number(const plans::Expr& value);

}  // namespace pellar::spark::calculation_handlers
