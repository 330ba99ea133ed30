#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/algorithms/trees/condition_groups.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

// The sides of a drift tree's candidates over two Spark datasets, all sides of a node over both
// datasets in two passes of one job each: the rows, present values and extremes of the score
// feature under every side's condition, then the bucket counts of every side on its own edges
// (the histogram handler's equal widths between the side's extremes over both datasets). Each
// row is tagged with the sides whose condition it meets, so that a job's aggregates stay the
// same however many sides a node has.

/// Whether the side plans read a score feature of `type` as doubles, as the histogram and
/// Kolmogorov-Smirnov handlers read it: numbers, time stamps (their seconds since 1970, in the
/// order of the instants) and dates (the nanoseconds since 1970 of their midnights). A time
/// stamp without its zone does not cast.
bool binned_score_type(const std::string& type);

/// Score column `column` of Spark type `type` as the side plans bucket it, a double.
plans::Expr binned_score(const plans::Expr& column, const std::string& type);

/// The score feature and the sides' conditions over one dataset's frame.
struct SideFrame {
  std::string score;
  plans::ColumnTypes types;
  std::vector<std::string> conditions;
};

/// One side's rows, present values and extremes of the score feature in one dataset.
struct SideSummary {
  std::int64_t rows = 0;
  std::int64_t present = 0;
  double low = 0.0;
  double high = 0.0;
};

/// Every side's edges: the histogram handler's equal-width edges between both datasets'
/// extremes of the side (`bins` buckets, else its default for the side's rows); a side is
/// measured when it has rows in both datasets and its edges do not decrease.
struct SideEdges {
  std::vector<std::vector<double>> edges;
  std::vector<bool> measured;
};
SideEdges side_edges(std::span<const SideSummary> base, std::span<const SideSummary> comparison,
                     std::optional<int> bins);

/// At most this many sides are tagged in one projection of a node's plan (one item each), as
/// many as a drift job measured: past a few dozen date-time conditions in one projection Spark
/// compiles its code for minutes. A node of more sides has several projections, unioned under
/// the same aggregate's job.
inline constexpr std::size_t kSidesPerProjection = core::algorithms::trees::kDriftSidesPerJob;

/// Every frame's rows (`frames[k]` over input frame k) once for each side whose condition they
/// meet, as rows (k, s, then the items `columns(frame)` gives), one projection a frame and run of
/// at most `kSidesPerProjection` sides, each aggregated by `aggregate` on its own and the
/// aggregates unioned: a (k, s) pair falls in one projection only, and each aggregate compiles
/// its own small code where one over the union compiles every projection into one class.
plans::Expr tagged_side_aggregates(std::span<const SideFrame> frames,
                                   const std::function<std::vector<plans::Expr>(const SideFrame&)>& columns,
                                   const std::function<plans::Expr(plans::Expr)>& aggregate);

/// Pass one over every dataset at once (`frames[k]` over input frame k), all sides in one job:
/// each row tagged with the sides whose condition holds, then per (dataset, side) its rows,
/// present values and extremes of the score feature, as rows (k, side, rows, present, low, high).
/// The job's aggregates do not grow with the sides.
plans::Expr node_summary_plan(std::span<const SideFrame> frames);
/// Per dataset, every side's summary from those rows (a side without a row holds no rows).
std::vector<std::vector<SideSummary>> node_summaries_from(std::span<const plans::Row> rows, std::size_t datasets,
                                                          std::size_t sides);

/// Pass two over every dataset at once, the measured sides with present values in one job: rows
/// (k, side, bucket, count); nothing to run when there is none.
std::optional<plans::Expr> node_buckets_plan(std::span<const SideFrame> frames,
                                             std::span<const std::vector<SideSummary>> summaries,
                                             const SideEdges& edges);
/// Per dataset and side, its bucket counts from pass two's rows (empty for a side not counted).
std::vector<std::vector<std::vector<std::int64_t>>> node_counts_from(
    std::span<const plans::Row> rows, std::span<const std::vector<SideSummary>> summaries, const SideEdges& edges);

/// One side's answer: its rows in both datasets, and for a measured side the shares of both
/// (none for a dataset without present values).
struct SideShares {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  bool measured = false;
  std::vector<double> base_shares, comparison_shares;
};
std::vector<SideShares> side_shares(std::span<const SideSummary> base, std::span<const SideSummary> comparison,
                                    const SideEdges& edges, std::span<const std::vector<std::int64_t>> base_counts,
                                    std::span<const std::vector<std::int64_t>> comparison_counts);

/// The rows of each of `conditions` over a frame of `types` (input frame `frame`), in one aggregate.
plans::Expr condition_counts_plan(const std::vector<std::string>& conditions, const plans::ColumnTypes& types,
                                  std::size_t frame = 0);
std::vector<std::int64_t> condition_counts_from(const plans::Row& row, std::size_t conditions);

/// One condition's rows and, among them, the rows whose prediction equals their label.
struct ConditionHits {
  std::int64_t rows = 0;
  std::int64_t hits = 0;
};

/// Which rows of a condition a rate counts and which of them are hits: the rows whose label is
/// `among` (every row when absent), and among them the rows whose prediction is `predicted`
/// (equal to their own label when absent).
struct HitRule {
  std::optional<plans::Scalar> among;
  std::optional<plans::Scalar> predicted;
  /// For a group difference: the protected column and each group's members; per condition the
  /// privileged rows and hits come first, then the unprivileged ones.
  std::string protected_column;
  std::vector<plans::Scalar> privileged;
  std::vector<plans::Scalar> unprivileged;
};

/// Under `rule`, whether a row is a hit (a row whose prediction or label is missing is none), and
/// whether it is among the rows counted (none: every row; a row whose label is missing is not
/// among the labelled ones), as the rate handlers count them; for a group difference, whether it
/// is in the privileged group, then in the unprivileged one (none otherwise).
plans::Expr rule_hit(const HitRule& rule, const std::string& predicted, const std::string& target);
std::optional<plans::Expr> rule_among(const HitRule& rule, const std::string& target);
std::vector<plans::Expr> rule_groups(const HitRule& rule);

/// The rows and hits of each of `conditions` under `rule` (prediction column `predicted`,
/// label column `target`) over a frame of `types` (input frame `frame`), in one aggregate: per
/// condition (and group), its rows then its hits.
plans::Expr condition_hits_plan(const std::vector<std::string>& conditions, const std::string& predicted,
                                const std::string& target, const plans::ColumnTypes& types, const HitRule& rule = {},
                                std::size_t frame = 0);
std::vector<ConditionHits> condition_hits_from(const plans::Row& row, std::size_t conditions);
/// The same read from a group difference's aggregate: two answers per condition, privileged first.
std::vector<ConditionHits> group_hits_from(const plans::Row& row, std::size_t conditions);

/// Aggregates of whole counts (each one row, as `condition_counts_plan` and `condition_hits_plan`
/// make them) as one query: a row per aggregate, in order, holding its counts as one array. Each
/// aggregate keeps its own code and shuffle; a collect of the query is one job for all of them.
plans::Expr counts_in_one_query(const std::vector<plans::Expr>& aggregates);
/// The same aggregates as such queries of at most `per_query` aggregates each (a bound of 0 is
/// taken as 1), as few as the bound allows, each of a run of consecutive aggregates, their sizes
/// differing by one at most: collected side by side, each query is planned on a thread of its
/// own where one query plans its aggregates one after another. Their rows in order are the rows
/// of the one query.
std::vector<plans::Expr> counts_in_queries(const std::vector<plans::Expr>& aggregates, std::size_t per_query);
/// The counts of each row of that query, in order.
std::vector<plans::Row> counts_of_rows(std::span<const plans::Row> rows);

}  // namespace pellar::spark::calculation_handlers
