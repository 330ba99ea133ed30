#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The data-quality scans over a Spark frame: one aggregate counts, per tested column, its
// missing cells (and its zeros for sparsity), or two aggregates count its z-score outliers (and a
// third judges them again where values repeat, where the extremes may be expected, and beside
// the tail of their side).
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

/// The second aggregate: per column with a positive deviation, the values whose z-score passes
/// the limit for `threshold` and its present values; nothing when no column is measured. At a
/// threshold of 3 or more it also lists those values, which the rule judges again, counts the
/// values other than 0 and 1 and those not non-negative whole numbers, and, on each side of the
/// mean, the values beyond each of the `kTailSteps` steps of z from the limit down to 0 (which
/// tell the third job how far in its side's most extreme values reach).
inline constexpr std::size_t kTailSteps = 8;

/// The z of the step `step` (0 to `kTailSteps` - 1) below `limit`.
double tail_step(double limit, std::size_t step);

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
  /// Where listed, per side (above the mean, then below it): the values beyond each tail step.
  std::array<std::vector<std::int64_t>, 2> beyond_steps;
};
std::vector<BeyondLimit> beyond_limit(const OutlierCounting& counting, const std::optional<plans::Row>& row);

/// The third job, for the columns with values beyond the limit where the rule judges them again
/// (their extremes may be expected, or a value may be held by as few rows as values close to
/// the median): per such column, one row of what the rule reads of the whole column, with, for
/// each distinct count of rows of its listed values, the spread of the values held by as few
/// rows, the shape and the farthest of those of them that are not beyond the limit (whose own
/// extremes may be expected) and the nearest of those beyond it. Nothing when no column is
/// judged. Every value's rows are counted in one shuffle, never brought back. The same row
/// lists, on each side of the mean with a listed value, the distinct values (with their rows)
/// of the first tail step that holds the side's `tail_values_read` most extreme values, or of
/// the whole column where none does.
struct PeersJudgement {
  std::optional<plans::Expr> plan;
  std::vector<std::size_t> judged;                        ///< the columns judged, in the plan's order
  std::vector<std::vector<std::int64_t>> multiplicities;  ///< per judged column, its listed rows counts
  /// Per judged column and side, the listed values on that side (none: nothing was listed).
  std::vector<std::array<std::int64_t, 2>> candidates;
};
PeersJudgement peers_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                          const std::vector<BeyondLimit>& beyond);

/// Per column, its outliers (0 for a column not measured): the values beyond the limit, those of
/// a judged column judged by `rows` (the third job's rows, in any order).
std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::vector<BeyondLimit>& beyond,
                                         const PeersJudgement& judgement, const std::vector<plans::Row>& rows);

}  // namespace pellar::spark::calculation_handlers
