#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

// A dataset tree cuts a date-time feature of a Spark dataset at quantiles, as it cuts one of
// a pandas dataset: per node, one aggregate counts the feature's present instants under the
// node's condition (and tells whether they are all one value), and one more brings back the
// instants at the ranks the quantiles read, from Spark's exact percentile. The instants are
// the wall-clock microseconds of the session's time zone, and a date's the microseconds of its
// midnight: the values a pandas frame of the rows holds. Each plan reads the edge's input frame 0.

/// Whether a column of `type` holds date-times or dates, which the trees cut at thresholds.
bool instant_type(const std::string& type);

/// The feature `name` under the node's `condition` over a frame of `types`.
struct InstantColumn {
  std::string name;
  std::string condition;
  plans::ColumnTypes types;
};

/// The rows under the condition, the feature's present instants and their extremes.
struct InstantSummary {
  std::int64_t rows = 0;
  std::int64_t present = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
  /// Whether the rows hold one value only (a missing one counting as a value), as the
  /// dataset's `all_identical` answers.
  bool identical() const { return rows > 0 && (present == 0 || (present == rows && low == high)); }
};
plans::Expr instant_summary_plan(const InstantColumn& column);
InstantSummary instant_summary_from(const plans::Row& row);

/// The feature's present instants under the node's condition, one row each in the rows' order
/// (no shuffle); then, from the collected rows, those instants as nanoseconds.
plans::Expr present_instants_plan(const InstantColumn& column);
std::vector<std::int64_t> present_instants_from(const std::vector<plans::Row>& rows);

/// The share at which Spark's exact percentile of `present` values reads the value at `rank`:
/// its position (`(present - 1) * share` in doubles) is the rank itself where a double gives
/// it, else within a few ulps of the rank.
double rank_share(std::int64_t present, std::int64_t rank);

/// The instants at `ranks` (0-based, ascending) of the `present` instants; then, from its row,
/// those instants as nanoseconds, in the ranks' order (none when the row does not hold them).
plans::Expr ranked_instants_plan(const InstantColumn& column, std::int64_t present,
                                 std::span<const std::int64_t> ranks);
std::vector<std::int64_t> ranked_instants_from(const plans::Row& row, std::size_t ranks);

/// Several date-time features under several nodes' conditions at once (`columns`, all over one
/// frame): one aggregate row of every column's summary, four cells a column in order, the same
/// values `instant_summary_plan` gives each; then every column's summary from that row.
plans::Expr instant_summaries_plan(std::span<const InstantColumn> columns);
std::vector<InstantSummary> instant_summaries_from(const plans::Row& row, std::size_t columns);

/// The instants at `ranks[i]` of the `present[i]` instants of column i, for the columns with
/// ranks, in one aggregate row (one cell a column with ranks, in order), as
/// `ranked_instants_plan` reads each.
plans::Expr ranked_instants_of_plan(std::span<const InstantColumn> columns, std::span<const std::int64_t> present,
                                    std::span<const std::vector<std::int64_t>> ranks);

}  // namespace pellar::spark::calculation_handlers
