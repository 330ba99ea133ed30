#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "spark/calculation_handlers/data_quality_plans.hpp"
#include "spark/calculation_handlers/rank_bins.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The jobs that judge again the values beyond a column's limit, for the columns where the rule
// does (their extremes may be expected, a value may be held by as few rows as values close to the
// median, or stand beside the tail of its side). None holds a column in one task: the third job
// counts each value's rows and aggregates those counts again by count of rows and by the value's
// bin among the second job's cuts; the fourth brings back the values of the few bins that hold
// the ranks the rule reads (the octiles of the column, of its values other than a point mass and
// of the peers of each listed count of rows, the distance from the median that 90% of those peers
// keep within, and each side's most extreme values), which the bins' counts tell exactly.

/// What the third job counts of a judged column's distinct values held by `rows_each` rows and
/// lying in the bin `bin`: how many, how many are not beyond the limit, the sums of their rows'
/// distances from the column's mean and of their squares, how many are other than 0 and 1 and how
/// many not non-negative whole numbers, and the least and largest of those not beyond the limit.
struct LevelBin {
  std::int64_t rows_each = 0;
  std::size_t bin = 0;
  std::int64_t values = 0;
  std::int64_t others = 0;
  double shifted = 0.0;
  double shifted_squares = 0.0;
  std::int64_t not_zero_one = 0;
  std::int64_t not_whole = 0;
  double lowest_other = 0.0;
  double highest_other = 0.0;
};

/// A judged column's counts: its level bins, and its values held by more than a quarter of its
/// rows, with their rows.
struct JudgedCounts {
  std::vector<LevelBin> levels;
  std::vector<std::pair<double, std::int64_t>> heavy;
};

/// The third job, over the columns with values beyond the limit that the rule judges again;
/// nothing where no column is judged.
struct PeersJudgement {
  std::optional<plans::Expr> plan;
  std::vector<std::size_t> judged;  ///< the columns judged, in the plan's order
};
PeersJudgement peers_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                          const std::vector<BeyondLimit>& beyond);

/// The frame `values` (a judged column's place `f` among the judged and its value `v` a row)
/// as `f`, `v` and the value's bin among the column's `bins` as `b`, the same bin as
/// `ValueBins::bin_of`. With `one_tree`, one tree of comparisons serves every column, each
/// bound, and each range's start and end, read from one list of every column's cuts (a short
/// text for a few values); else a tree of each column's own cuts, chosen by the column's place
/// (cheaper for each of many values).
plans::Expr binned_values(const plans::Expr& values, const std::vector<ValueBins>& bins, bool one_tree);

/// Per judged column, its counts from the third job's rows (in any order).
std::vector<JudgedCounts> judged_counts(const PeersJudgement& judgement, const std::vector<plans::Row>& rows);

/// The fourth job: per judged column, each value of the bins the rule reads with its rows;
/// nothing where no bin is read.
std::optional<plans::Expr> bin_values_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                                           const std::vector<BeyondLimit>& beyond, const PeersJudgement& judgement,
                                           const std::vector<JudgedCounts>& counts);

/// The rows of `stacked` (a judged column's place `f` and its value `v` a row, every value of
/// the column `f` at or above `least[f]`) whose value lies in one of its column's ranges
/// [`lows[f][r]`, `highs[f][r]`] (ascending and apart), as `f` and `v`: the values the fourth job
/// brings back.
plans::Expr values_in_ranges(const plans::Expr& stacked, const std::vector<std::vector<double>>& lows,
                             const std::vector<std::vector<double>>& highs, const std::vector<double>& least);

/// Per column, its outliers (0 for a column not measured): the values beyond the limit, those of
/// a judged column judged by its counts and the fourth job's `rows` (in any order).
std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::vector<BeyondLimit>& beyond,
                                         const PeersJudgement& judgement, const std::vector<JudgedCounts>& counts,
                                         const std::vector<plans::Row>& rows);

}  // namespace pellar::spark::calculation_handlers
