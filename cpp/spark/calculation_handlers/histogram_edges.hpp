#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/calculation_handlers/column_aggregates.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The numeric histogram handler's choice of bucket edges over two Spark samples, each reduced
// to one column "value": given breakpoints, equal widths between both samples' extremes,
// Spark's approximate percentiles of both, or the percent positions.

struct HistogramRequest {
  std::optional<int> number_of_bins;
  std::string bucket_type;
  std::optional<std::vector<double>> breakpoints;
};

/// Whether the samples' extremes and sizes are asked for first: only when the edges or their
/// number derive from them (otherwise each sample's size comes with its bucket counts).
bool summarized(const HistogramRequest& request);

/// The edges, or none where two empty samples have no shares; `quantiles` when the edges are
/// the percentiles of both samples, to be asked with `quantile_edges_plan`. Refuses fewer than
/// one bucket, an unknown bucket type and decreasing breakpoints.
struct HistogramEdges {
  bool no_shares = false;
  bool quantiles = false;
  int bins = 0;
  std::vector<double> edges;
};
HistogramEdges histogram_edges(const HistogramRequest& request, const ColumnSummary& first,
                               const ColumnSummary& second);

/// The edges must not decrease ("`bins` must increase monotonically, when an array").
void check_increasing(std::span<const double> edges);

/// Both samples' present values (input frames 0 and 1, of types `first_type`, `second_type`) as
/// doubles, and their approximate percentiles at the positions of `bins` buckets.
plans::Expr quantile_edges_plan(const std::string& first_type, const std::string& second_type, int bins);
/// The percentiles; all NaN when the samples hold no value.
std::vector<double> quantile_edges_from(const std::optional<plans::Row>& row, int bins);

}  // namespace pellar::spark::calculation_handlers
