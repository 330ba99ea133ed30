#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/calculation_handlers/ks_batch_plan.hpp"
#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The jobs of the all-features Kolmogorov-Smirnov test over two Spark frames (the edge's
// input frames 0 and 1, each holding every feature as a column), and what the driver reads
// from the rows they bring back. Rows of both frames are put together tagged c1 = 1 for the
// first frame and c2 = 1 for the second, so that one group-by counts both samples.

/// The kinds of ordered values the test compares: numbers and booleans, or dates and times
/// (a column of any other type is none of them).
enum class OrderedKind { kNone, kNumbers, kTimes };
OrderedKind ordered_kind(const std::string& type);

/// One numeric feature as both frames hold it.
struct KsColumn : plans::PairedColumn {
  /// Breakpoints whose bucket counts of both samples the first pass keeps as well; none when
  /// fewer than two.
  std::vector<double> share_edges = {};
};

/// A feature's collected extremes, by its position in the job.
struct KsFound {
  std::size_t at = 0;
  KsExtremes extremes;
};

/// One sample's rows, and per feature its present values and their least and greatest as the
/// test orders them (NaN without a present value).
struct KsSampleSummary {
  std::int64_t rows = 0;
  std::vector<std::int64_t> present;
  std::vector<double> low, high;
};

/// Both samples' rows and, per feature, present values and extremes in the test's order (a
/// date its day, a time its microseconds), in one job over both frames.
plans::Expr ks_ordered_summary_plan(const std::vector<KsColumn>& features);
std::array<KsSampleSummary, 2> ks_ordered_summary_from(const plans::Row& row, std::size_t features);

// Over value ranges: sizes and cut points, totals per range, running counts per range.

/// Per feature f, both samples' sizes and (for `parts` > 1) the approximate cut points of
/// `parts` equally filled ranges.
plans::Expr ks_range_summary_plan(const std::vector<KsColumn>& features, int parts);
KsRanges ks_ranges_from(std::span<const plans::Row> rows, std::size_t features, int parts);

/// The tested features' rows (f, v, c1, c2) with their range r among the ranges' cut points.
plans::Expr ks_ranged_rows(const std::vector<KsColumn>& features, const KsRanges& ranges);

/// The totals of both samples per (feature, range) of `ranged`.
plans::Expr ks_range_totals_plan(const plans::Expr& ranged);

/// Per (feature, range), both samples' counts below the range, from the collected totals.
struct KsCountsBelow {
  std::vector<std::int64_t> first, second;
};
KsCountsBelow ks_counts_below_from(std::span<const plans::Row> totals, std::size_t features, std::size_t stride);

/// The extreme differences of the running counts per feature: within a range every row of a
/// value counts all rows of that value and below, offset by the counts below the range.
plans::Expr ks_range_extremes_plan(const plans::Expr& ranged, const KsRanges& ranges, const KsCountsBelow& below);

/// The rows (f, max k, min k, max d, min d) of an extremes job.
std::vector<KsFound> ks_found_from(std::span<const plans::Row> rows);

// Rehearsals: plans of the same steps as the passes' over placeholder numbers, which a fresh
// JVM can analyse, optimise and plan while a job runs, so that the passes' own plans, built
// when the numbers they need are known, meet a warmed analyser, optimiser and code generator.

/// A first pass over `feature` alone, its buckets and shared breakpoints placeholders.
plans::Expr ks_pass_one_rehearsal(const KsColumn& feature, bool one_task);

/// A second pass over `features` that lists one cell of the first of them.
plans::Expr ks_pass_two_rehearsal(const std::vector<KsColumn>& features);

// Over equal-width buckets: pass one counts both samples per bucket, pass two reads the
// values of the listed cells in order.

/// The bucket of each value: floor((v - low) / width) within [0, count), which never
/// decreases as v grows; one bucket when the extremes coincide.
plans::Expr ks_bucket_of(const plans::Expr& v, const Bucketing& bucketing, const plans::PlanNumbers& numbers = {});

/// The packing of pass one's bucket pairs into one key, k = b * stride + p + 1 (b the
/// narrowing bucket, p the shared breakpoint bucket, its slot beyond the breakpoints (see
/// `plans::slotted_bucket_expr`) or -1): one more than the most shared buckets and slots of any
/// of `features`.
std::int64_t ks_pass_one_stride(const std::vector<KsColumn>& features);

/// Pass one of `features` in one job over both frames: rows (f, k, s1, s2), both samples'
/// counts per feature f and packed key k (see `ks_pass_one_stride`), one row a bucket pair
/// that holds a value. Several features are stacked (one row per feature and input row); the
/// scan runs one job per feature side by side, which a local Spark finishes sooner than one
/// job over the stacked rows. With `one_task` the job is one task that reads both frames and
/// counts without a shuffle (its partial counts would hold nearly as many rows as its input):
/// the scan asks for it when its jobs side by side are at least as many as the cores.
plans::Expr ks_pass_one_plan(const std::vector<KsColumn>& features, std::span<const Bucketing> bucketings,
                             bool one_task = false);

/// The columns (f, k, s1, s2) a pass one job brings back, one entry a row.
struct KsPassOneColumns {
  std::span<const std::int64_t> feature, key, first, second;
};

/// Every feature's pass one from its job's columns (a feature without a row counts nothing).
std::vector<KsPassOne> ks_pass_ones_from(const KsPassOneColumns& rows, const std::vector<KsColumn>& features,
                                         std::span<const Bucketing> bucketings);

/// At most this many runs of listed cells, over all the features of a second pass, have their
/// keys written out as ranges of the cell (the other features' keys are looked up in an array):
/// the pass computes every feature's key in one generated method a frame, and a method grown
/// past the JIT's limit on the bytecode it compiles (8,000 bytes) runs interpreted, on every row.
inline constexpr std::size_t kMostWrittenKeyRuns = 16;

/// Pass two over both frames: the listed cells' values in order, offset by the counts below
/// each cell; rows (f, max k, min k, max d, min d) by the feature's position among the
/// narrowed ones. `columns` are the bucketed features, as `plan` numbers them.
plans::Expr ks_pass_two_plan(const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                             const KsBatchPlan& plan);

/// Pass two's listed values themselves, for the driver to put in order (see
/// `ks_listed_extremes`): rows (f, key, v, c1, c2), f the feature's position among the
/// narrowed ones, key its cell's global key, c1 and c2 the value's sample. The scan takes this
/// form when the first passes' counts put at most `kMostDriverKsValues` values in the listed
/// cells: one read of both frames and no sort.
plans::Expr ks_pass_two_values_plan(const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                                    const KsBatchPlan& plan);

}  // namespace pellar::spark::calculation_handlers
