#include "spark/calculation_handlers/py/spark_calculations.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/datetime_numbers.hpp"
#include "spark/calculation_handlers/drift_category_plans.hpp"
#include "spark/calculation_handlers/histogram_edges.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/tree_batch_instants.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

namespace {

std::vector<double> doubles_of(nb::handle sequence) {
  std::vector<double> out;
  for (nb::handle value : sequence) out.push_back(value_or_nan(value));
  return out;
}

// A sample reduced to the analysed column alone (renamed alike) before any union, built the
// first time a job reads it: building it is an analysis by the JVM, and the counts a scan
// kept ahead answer without it. Dates and time stamps are their nanoseconds since 1970, the
// numbers the in-memory handler buckets.
class SampleColumn {
 public:
  SampleColumn(nb::handle frame, nb::handle name) : frame_(frame), name_(name) {}
  nb::handle get() {
    if (built_) return *built_;
    const std::string type = datasets::py::column_type(frame_, name_);
    if (instant_type(type)) {
      nb::handle frames[] = {frame_};
      built_ = plans::py::realize(
          plans::input_frame(0).select(
              {datetime_nanoseconds(plans::col(core::datasets::py::object_text(name_)), type).alias("value")}),
          frames);
    } else {
      built_ = frame_.attr("select")(column_of(name_).attr("alias")("value"));
    }
    return *built_;
  }

 private:
  nb::handle frame_, name_;
  std::optional<nb::object> built_;
};

nb::list listed(const std::vector<double>& values) {
  nb::list out;
  for (const double value : values) out.append(value);
  return out;
}

// The categorical shares over all rows: categories of the expected sample in value order,
// then those only in the new sample. Missing cells (null, or NaN in a floating column) are
// one category of their own on both sides, so that equal shares of them are no drift; in
// value order it comes first. The shares are those the drift trees' categorical sides take.
SideShares categorical_shares(nb::handle expected, nb::handle actual, nb::handle name) {
  // Counted once while a store is open: a later measure of the same samples reads them.
  datasets::py::KeptAggregates* kept = datasets::py::open_kept_store();
  auto counts_of = [&](nb::handle frame) {
    if (kept != nullptr) {
      if (auto rows = kept->categories(frame)) return plans::py::rows_cells(*rows);
    }
    nb::object values = frame.attr("select")(present_column(frame, name).attr("alias")("value"));
    // The counts in one partition are sorted where they lie: a sort across partitions would
    // sample them in a job of its own first.
    nb::list rows = nb::list(
        values.attr("groupBy")("value").attr("count")().attr("coalesce")(1).attr("orderBy")("value").attr("collect")());
    if (kept != nullptr) kept->put_categories(frame, rows);
    return plans::py::rows_cells(rows);
  };
  const std::vector<plans::Row> expected_rows = counts_of(expected);
  const std::vector<plans::Row> actual_rows = counts_of(actual);
  return side_category_shares(expected_rows, actual_rows, 0);
}

}  // namespace

SideShares spark_histogram_shares(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                  const std::string& bucket_type, bool is_categorical, nb::handle breakpoints) {
  nb::object name = first_column_name(expected_dist);
  if (is_categorical) return categorical_shares(expected_dist, new_dist, name);

  SampleColumn expected(expected_dist, name);
  SampleColumn actual(new_dist, name);
  nb::str value("value");
  HistogramRequest wanted{std::nullopt, bucket_type, std::nullopt};
  if (!number_of_bins.is_none()) wanted.number_of_bins = nb::cast<int>(number_of_bins);
  if (!breakpoints.is_none()) wanted.breakpoints = doubles_of(breakpoints);
  const bool summarized = calculation_handlers::summarized(wanted);
  ColumnSummary first, second;
  if (summarized) {
    // Both samples in one aggregate.
    nb::handle frames[] = {expected.get(), actual.get()};
    const std::vector<ColumnSummary> both = summarize_columns(frames, value);
    first = both[0];
    second = both[1];
  }
  HistogramEdges chosen = histogram_edges(wanted, first, second);
  SideShares out;
  out.measured = true;
  if (chosen.no_shares) return out;
  if (chosen.quantiles) {
    // The edges of the "quantiles" buckets: Spark's approximate percentiles of both samples.
    nb::handle frames[] = {expected.get(), actual.get()};
    const plans::Expr plan = quantile_edges_plan(datasets::py::column_type(frames[0], value),
                                                 datasets::py::column_type(frames[1], value), chosen.bins);
    chosen.edges =
        quantile_edges_from(plans::py::first_cells(plans::py::realize(plan, frames).attr("first")()), chosen.bins);
    check_increasing(chosen.edges);
  }
  const std::vector<double>& edges = chosen.edges;
  datasets::py::KeptAggregates* kept = datasets::py::open_kept_store();
  // Shares of the present values: missing cells are left out of both samples (the bucket
  // count above still derives from all rows, as in memory). The samples the open store has
  // not counted yet are counted together, in one job.
  struct Side {
    nb::handle source;
    SampleColumn* sample;
    const ColumnSummary* summary;
    std::vector<double>* shares;
    std::int64_t* rows;
  };
  const Side sides[] = {{expected_dist, &expected, &first, &out.base_shares, &out.base_rows},
                        {new_dist, &actual, &second, &out.comparison_shares, &out.comparison_rows}};
  // Both samples' counts first: where their infinities count depends on the values of both.
  std::array<std::optional<BucketCounts>, 2> counted;
  std::vector<std::size_t> uncounted;
  std::vector<nb::handle> frames;
  for (std::size_t k = 0; k < 2; ++k) {
    const Side& side = sides[k];
    if (summarized && side.summary->present == 0) continue;
    if (kept != nullptr && !summarized) {
      if (const auto* found = kept->buckets(side.source, edges)) {
        counted[k] = BucketCounts{found->counts, found->present, found->beyond};
        continue;
      }
    }
    uncounted.push_back(k);
    frames.push_back(side.sample->get());
  }
  if (!uncounted.empty()) {
    std::vector<BucketCounts> fresh = counts_on_edges(frames, value, edges);
    for (std::size_t i = 0; i < uncounted.size(); ++i) {
      if (kept != nullptr && !summarized)
        kept->put_buckets(sides[uncounted[i]].source, edges, {fresh[i].counts, fresh[i].present, fresh[i].beyond});
      counted[uncounted[i]] = std::move(fresh[i]);
    }
  }
  std::vector<BucketCounts*> placed;
  for (std::optional<BucketCounts>& one : counted) {
    if (one) placed.push_back(&*one);
  }
  place_outer_infinities(placed);
  for (std::size_t k = 0; k < 2; ++k) {
    if (!counted[k]) continue;
    *sides[k].rows = summarized ? sides[k].summary->present : counted[k]->present;
    *sides[k].shares = calculation_handlers::shares_of(counted[k]->counts, *sides[k].rows);
  }
  return out;
}

nb::tuple spark_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                  const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                  nb::kwargs) {
  // Each aggregate of the two samples as one job: adaptive execution would run its shuffle as a
  // job of its own.
  const AggregateJobSettings one_job(expected_dist.attr("sparkSession"));
  const SideShares shares =
      spark_histogram_shares(expected_dist, new_dist, number_of_bins, bucket_type, is_categorical, breakpoints);
  return nb::make_tuple(listed(shares.base_shares), listed(shares.comparison_shares));
}

}  // namespace pellar::spark::calculation_handlers::py
