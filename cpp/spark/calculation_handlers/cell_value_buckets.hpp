#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/side_cell_plans.hpp"
#include "spark/plans/collected_rows.hpp"

namespace pellar::spark::calculation_handlers {

// A drift tree's second pass over a node's numeric sides as the rows of each (dataset, slot,
// cell) per score value (`cell_values_plan`), bucketed on the driver: the query's rows do not
// grow with the sides a row falls in, where the bucket plan tags every present row with each of
// them. Each value takes the bucket plan's arithmetic on the same edges, so the counts are those
// of `cell_buckets_plan` to the row.

/// At most this many rows of values come to the driver; a node of more is bucketed by Spark.
inline constexpr std::int64_t kMostCellValueRows = std::int64_t{1} << 16;

/// Whether the values' rows of the nodes whose pass one gave `pass_one` (rows (k, slot, cell,
/// rows, present, low, high)) are few enough to come to the driver.
bool few_cell_values(std::span<const plans::Row> pass_one);

/// Per dataset and side, the bucket counts of `buckets` (an answered `cell_buckets_plan`) from
/// the rows (k, slot, cell, missing, value, rows) of `cell_values_plan`, in the form
/// `node_counts_from` gives them.
std::vector<std::vector<std::vector<std::int64_t>>> cell_value_bucket_counts(
    const CellBuckets& buckets, std::span<const plans::Row> values, std::span<const std::vector<SideSummary>> summaries,
    const SideEdges& edges);

}  // namespace pellar::spark::calculation_handlers
