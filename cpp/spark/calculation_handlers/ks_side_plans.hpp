#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/ks_batch_plan.hpp"

namespace pellar::spark::calculation_handlers {

// The Kolmogorov-Smirnov test of every candidate side of a drift tree's node over two Spark
// datasets: per group of sides and dataset one job counts each side's rows of every distinct
// present value of the score feature (and its rows without one); the driver runs both
// samples' counts up in value order and finds each side's extremes, those the test's window
// over the side's values would find.

/// One dataset's counts per (missing, value) key: rows (missing 1, value 0) count the cells
/// without a present value; `counts[s][r]` is side s's rows of key r.
struct SideValueCounts {
  std::vector<std::int64_t> missing;
  std::vector<double> values;
  std::vector<std::vector<std::int64_t>> counts;
};

/// Every dataset's counts at once (`frames[k]` over input frame k), all sides of a node in one
/// job: each row tagged with the sides whose condition holds, then rows (k, side, missing, value,
/// rows) of each side's rows per (missing, value) key. The job's aggregate does not grow with the
/// sides.
plans::Expr node_values_plan(std::span<const SideFrame> frames);

/// The columns of a `node_values_plan` job.
struct NodeValueRows {
  std::vector<std::int64_t> dataset, side, missing;
  std::vector<double> values;
  std::vector<std::int64_t> rows;
};

/// Per dataset, its counts of every side (`sides` sides) from those rows.
std::vector<SideValueCounts> node_value_counts_from(const NodeValueRows& rows, std::size_t datasets, std::size_t sides);

/// One side's test: its rows and present values in both datasets, and where both hold a
/// present value, the extremes of the running counts' differences.
struct SideKs {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  std::int64_t base_present = 0;
  std::int64_t comparison_present = 0;
  std::optional<KsExtremes> extremes;
};

/// Every side's test from both datasets' counts (`sides` sides each).
std::vector<SideKs> side_ks(const SideValueCounts& base, const SideValueCounts& comparison, std::size_t sides);

/// At most this many rows a dataset for the sides' values to come to the driver: a dataset of
/// more has its sides tested one by one.
inline constexpr std::int64_t kMostSideValueRows = std::int64_t{1} << 18;

}  // namespace pellar::spark::calculation_handlers
