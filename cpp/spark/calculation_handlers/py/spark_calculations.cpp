#include "spark/calculation_handlers/py/spark_calculations.hpp"

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "spark/calculation_handlers/histogram_edges.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

namespace {

nb::list shares(const std::vector<std::int64_t>& counts, std::int64_t total) {
  nb::list out;
  for (const double share : shares_of(counts, total)) out.append(share);
  return out;
}

std::vector<double> doubles_of(nb::handle sequence) {
  std::vector<double> out;
  for (nb::handle value : sequence) out.push_back(value_or_nan(value));
  return out;
}

// Each sample reduced to the analysed column alone (renamed alike) before any union.
nb::object sample_column(nb::handle frame, nb::handle name) {
  return frame.attr("select")(column_of(name).attr("alias")("value"));
}

// The categorical shares over all rows: categories of the expected sample in their order,
// then those only in the new sample. Missing cells (null, or NaN in a floating column) are
// one category of their own on both sides, so that equal shares of them are no drift; in
// value order it comes first.
nb::tuple categorical_shares(nb::handle expected, nb::handle actual, nb::handle name) {
  const datasets::py::KeptAggregates* kept = datasets::py::kept_aggregates();
  auto counts_of = [&](nb::handle frame) {
    if (kept != nullptr) {
      if (auto rows = kept->categories(frame)) return *rows;
    }
    nb::object values = frame.attr("select")(present_column(frame, name).attr("alias")("value"));
    return nb::list(values.attr("groupBy")("value").attr("count")().attr("orderBy")("value").attr("collect")());
  };
  nb::list expected_rows = counts_of(expected);
  nb::list actual_rows = counts_of(actual);
  nb::dict expected_counts, actual_counts;
  nb::list categories;
  std::int64_t expected_total = 0, actual_total = 0;
  for (nb::handle row : expected_rows) {
    expected_counts[row[nb::int_(0)]] = row[nb::int_(1)];
    expected_total += nb::cast<std::int64_t>(row[nb::int_(1)]);
    categories.append(row[nb::int_(0)]);
  }
  for (nb::handle row : actual_rows) {
    actual_counts[row[nb::int_(0)]] = row[nb::int_(1)];
    actual_total += nb::cast<std::int64_t>(row[nb::int_(1)]);
    if (!expected_counts.contains(row[nb::int_(0)])) categories.append(row[nb::int_(0)]);
  }
  std::vector<std::int64_t> first, second;
  for (nb::handle category : categories) {
    first.push_back(expected_counts.contains(category) ? nb::cast<std::int64_t>(expected_counts[category]) : 0);
    second.push_back(actual_counts.contains(category) ? nb::cast<std::int64_t>(actual_counts[category]) : 0);
  }
  return nb::make_tuple(shares(first, expected_total), shares(second, actual_total));
}

}  // namespace

nb::tuple spark_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                  const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                  nb::kwargs) {
  nb::object name = first_column_name(expected_dist);
  if (is_categorical) return categorical_shares(expected_dist, new_dist, name);

  nb::object expected = sample_column(expected_dist, name);
  nb::object actual = sample_column(new_dist, name);
  nb::str value("value");
  HistogramRequest wanted{std::nullopt, bucket_type, std::nullopt};
  if (!number_of_bins.is_none()) wanted.number_of_bins = nb::cast<int>(number_of_bins);
  if (!breakpoints.is_none()) wanted.breakpoints = doubles_of(breakpoints);
  const bool summarized = calculation_handlers::summarized(wanted);
  ColumnSummary first, second;
  if (summarized) {
    first = summarize_column(expected, value);
    second = summarize_column(actual, value);
  }
  HistogramEdges chosen = histogram_edges(wanted, first, second);
  if (chosen.no_shares) return nb::make_tuple(nb::list(), nb::list());
  if (chosen.quantiles) {
    // The edges of the "quantiles" buckets: Spark's approximate percentiles of both samples.
    nb::handle frames[] = {expected, actual};
    const plans::Expr plan = quantile_edges_plan(datasets::py::column_type(expected, value),
                                                 datasets::py::column_type(actual, value), chosen.bins);
    chosen.edges =
        quantile_edges_from(plans::py::first_cells(plans::py::realize(plan, frames).attr("first")()), chosen.bins);
    check_increasing(chosen.edges);
  }
  const std::vector<double>& edges = chosen.edges;
  const datasets::py::KeptAggregates* kept = datasets::py::kept_aggregates();
  // Shares of the present values: missing cells are left out of both samples (the bucket
  // count above still derives from all rows, as in memory).
  auto shares_of = [&](nb::handle source, nb::handle sample, const ColumnSummary& summary) {
    if (summarized && summary.present == 0) return nb::list();
    if (kept != nullptr && !summarized) {
      if (const auto* counted = kept->buckets(source, edges)) return shares(counted->counts, counted->present);
    }
    const BucketCounts counted = counts_on_edges(sample, value, edges);
    return shares(counted.counts, summarized ? summary.present : counted.present);
  };
  nb::list expected_shares = shares_of(expected_dist, expected, first);
  nb::list new_shares = shares_of(new_dist, actual, second);
  return nb::make_tuple(expected_shares, new_shares);
}

}  // namespace pellar::spark::calculation_handlers::py
