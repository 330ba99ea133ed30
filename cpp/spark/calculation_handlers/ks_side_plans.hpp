#pragma once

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
plans::Expr side_values_plan(const SideFrame& frame);

/// The counts a `side_values_plan` job brought back, column by column.
struct SideValueCounts {
  std::vector<std::int64_t> missing;
  std::vector<double> values;
  std::vector<std::vector<std::int64_t>> counts;
};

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
