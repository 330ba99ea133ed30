#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The one-column aggregates several Spark handlers share: what each asks Spark for, over the
// edge's input frame 0, and what the driver makes of the rows that come back.

/// Rows, present values and least and greatest finite value of one column (NaN without one).
struct ColumnSummary {
  std::int64_t rows = 0;
  std::int64_t present = 0;
  double low = 0.0;
  double high = 0.0;
};

/// One sample of the aggregates below: the column `name`, of type `type`, of input frame `frame`.
/// The samples of one plan are read side by side, each row of their union tagged with its sample,
/// so that one job answers for all of them.
struct SampleColumnInput {
  std::size_t frame = 0;
  std::string name;
  std::string type;
};

/// The one-row aggregate of every sample's summary (rows, present values, least and greatest
/// finite value).
plans::Expr summary_plan(std::span<const SampleColumnInput> samples);
/// Each of `samples` samples' summary from that row.
std::vector<ColumnSummary> summaries_from(const plans::Row& row, std::size_t samples);

/// Counts of a column's values per bucket of `edges`, as the in-memory histogram counts them,
/// and its present values (neither null nor NaN, inside the edges or not), which shares
/// divide by.
struct BucketCounts {
  std::vector<std::int64_t> counts;
  std::int64_t present = 0;
  /// The values beyond the edges, per `plans::BeyondSlot`, until `place_outer_infinities`
  /// counts the infinities where they belong.
  std::array<std::int64_t, plans::kBeyondSlots> beyond{};
};

/// Counts the infinities of samples binned on the same edges in the outer buckets where no
/// finite value of any of them lies beyond the edge on that side
/// (`core::calculation_handlers::outer_infinities`), and leaves them out elsewhere; the slots
/// beyond the edges are emptied.
void place_outer_infinities(std::span<BucketCounts* const> samples);

/// One group-by bringing back a row (sample, bucket, rows, present) per non-empty bucket or slot
/// beyond the edges (`plans::slotted_bucket_expr`) of each sample, and one a sample for its
/// missing rows; nothing to run for fewer than two edges.
/// The column's type does not matter: its values are counted as doubles.
std::optional<plans::Expr> bucket_counts_plan(std::span<const SampleColumnInput> samples,
                                              std::span<const double> edges);
/// Each of `samples` samples' counts from those rows, the values beyond the edges in their slots.
std::vector<BucketCounts> bucket_counts_from(std::span<const plans::Row> rows, std::span<const double> edges,
                                             std::size_t samples);

/// The one-row aggregate of the missing cells of column `name`.
plans::Expr missing_count_plan(const std::string& name, const std::string& type);
/// Its answer; 0 for a frame without rows.
std::int64_t missing_count_from(const std::optional<plans::Row>& row);

/// The lesser (greater) of two extremes where both are present, else the one that is (NaN when
/// neither is).
double merged_low(double first, double second);
double merged_high(double first, double second);

/// count / total per count; none when total is not positive.
std::vector<double> shares_of(std::span<const std::int64_t> counts, std::int64_t total);

}  // namespace pellar::spark::calculation_handlers
