/*
 * Chooses histogram bucket edges for two samples in up to two rounds. `summarized` tells whether
 * sizes and extremes are needed first, and `histogram_edges` then either settles the edges or sets
 * `quantiles`. In that case `quantile_edges_plan` builds the Spark query and `quantile_edges_from`
 * reads its single row back.
 */
#include "spark/calculation_handlers/histogram_edges.hpp"

#include <limits>
#include <utility>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

namespace kernels = core::calculation_handlers;
using plans::Expr;

bool summarized(const HistogramRequest& request) {
  // Breakpoints win over everything else; 10 bins of type "quantiles" need no summary, while a
  // missing bin count needs the row totals.
  return !request.breakpoints && (!request.number_of_bins || request.bucket_type == "bins");
}

HistogramEdges histogram_edges(const HistogramRequest& request, const ColumnSummary& first,
                               const ColumnSummary& second) {
  HistogramEdges out;
  if (!request.number_of_bins && !request.breakpoints) {
    // Two empty samples have no shares (rather than a failing logarithm of zero).
    if (first.rows + second.rows == 0) {
      out.no_shares = true;
      return out;
    }
    out.bins = kernels::default_bucket_count(first.rows + second.rows);
  } else if (request.number_of_bins) {
    out.bins = *request.number_of_bins;
  }
  // Breakpoints take precedence over a bin count given with them; when they come alone, `bins`
  // stays 0.
  if (request.breakpoints) {
    out.edges = *request.breakpoints;
  } else {
    if (out.bins < 1) throw common::InvalidArgument("number_of_bins must be at least 1");
    kernels::check_bucket_type(request.bucket_type);
    if (request.bucket_type == "bins") {
      out.edges =
          kernels::equal_width_edges(out.bins, merged_low(first.low, second.low), merged_high(first.high, second.high));
    } else if (request.bucket_type == "quantiles") {
      // `edges` is still empty here, so the order check below is skipped.
      out.quantiles = true;
      return out;
    } else {
      out.edges = kernels::percent_positions(out.bins);
    }
  }
  check_increasing(out.edges);
  return out;
}

void check_increasing(std::span<const double> edges) {
  // Equal neighbours pass: {0, 1, 1} is accepted and {0, 2, 1} throws. Fewer than two edges pass
  // without a comparison.
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (edges[i - 1] > edges[i]) throw common::InvalidArgument("`bins` must increase monotonically, when an array");
  }
}

Expr quantile_edges_plan(const std::string& first_type, const std::string& second_type, int bins) {
  auto present = [](std::size_t frame, const std::string& type) {
    // Presence is tested on the column's own type, before the cast to double.
    return plans::input_frame(frame)
        .select({plans::col("value")})
        .filter(plans::present_cell("value", type))
        .select({plans::col("value").cast("double").alias("value")});
  };
  std::vector<plans::Scalar> fractions;
  // `percentile_approx` takes fractions from 0 to 1, so position 25 becomes 0.25.
  for (const double position : kernels::percent_positions(bins))
    fractions.push_back(plans::Scalar::real(position / 100.0));
  // The percentiles are taken over the pooled rows, so the larger sample weighs more.
  return present(0, first_type)
      .union_by_name(present(1, second_type))
      .agg({plans::call("percentile_approx", {plans::field("value"), plans::values(std::move(fractions))})});
}

std::vector<double> quantile_edges_from(const std::optional<plans::Row>& row, int bins) {
  const plans::Cell& values = row ? plans::cell_at(*row, 0) : plans::Cell{};
  // Aggregating no values gives null; 4 bins then yield 5 NaN edges.
  if (values.is_null())
    return std::vector<double>(static_cast<std::size_t>(bins) + 1, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> out;
  for (const plans::Cell& value : values.list()) out.push_back(value.as_double());
  return out;
}

}  // namespace pellar::spark::calculation_handlers
