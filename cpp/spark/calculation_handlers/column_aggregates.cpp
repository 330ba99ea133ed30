/*
 * Asks Spark for summaries, bucket counts and missing counts of single columns, and turns the
 * collected rows into driver-side values. Several samples share one job by being stacked as tagged
 * rows, and each reader finds its cells by position, so it must match its plan's order. Bucket
 * counting takes three steps: the plan, `bucket_counts_from`, which sets aside values beyond the
 * edges, and `place_outer_infinities`, which needs the counts of all samples on those edges at
 * once.
 */
#include "spark/calculation_handlers/column_aggregates.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "core/calculation_handlers/histogram.hpp"
#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::Cell;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::lit_int;

namespace {

constexpr const char* kSample = "s";
constexpr const char* kValue = "v";

// The samples' rows side by side: each sample's `value` of its own column as `v`, beside its
// position among the samples as `s`.
Expr tagged_samples(std::span<const SampleColumnInput> samples,
                    const std::function<Expr(const SampleColumnInput&)>& value) {
  // Needs at least one sample, as the result is read from an optional that only the loop fills.
  // `value` must give the same type for each sample, since the union lines columns up by position;
  // both callers cast to double.
  std::optional<Expr> out;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const Expr rows =
        plans::input_frame(samples[k].frame)
            .select({lit_int(static_cast<std::int64_t>(k)).alias(kSample), value(samples[k]).alias(kValue)});
    out = out ? out->union_all(rows) : rows;
  }
  return *out;
}

// Null on the rows of other samples, which `count`, `min` and `max` skip, so one pass over the
// union serves each sample separately.
Expr of_sample(std::size_t k, const Expr& value) {
  return plans::when(col(kSample).eq(lit_int(static_cast<std::int64_t>(k))), value);
}

}  // namespace

plans::Expr summary_plan(std::span<const SampleColumnInput> samples) {
  // `v` is the present value as a double, null for a missing cell.
  const Expr rows = tagged_samples(samples, [](const SampleColumnInput& sample) {
    return plans::when(plans::present_cell(sample.name, sample.type), col(sample.name).cast("double"));
  });
  // The extremes are those of the finite values (v - v is 0 for them alone), which the edges made
  // from them span: the infinities count in the outer buckets, as in memory.
  const Expr finite = plans::when((col(kValue) - col(kValue)).eq(plans::lit_double(0.0)), col(kValue));
  std::vector<Expr> aggregates;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const Expr value = of_sample(k, col(kValue));
    // The first count takes all rows of the sample, the second only those whose `v` is not null,
    // so their difference is the missing cells.
    aggregates.push_back(call("count", {of_sample(k, lit_int(1))}));
    aggregates.push_back(call("count", {value}));
    aggregates.push_back(call("min", {of_sample(k, finite)}));
    aggregates.push_back(call("max", {of_sample(k, finite)}));
  }
  return rows.agg(std::move(aggregates));
}

std::vector<ColumnSummary> summaries_from(const plans::Row& row, std::size_t samples) {
  std::vector<ColumnSummary> out;
  for (std::size_t k = 0; k < samples; ++k) {
    // Each sample owns four consecutive cells in the order of the plan's aggregates: sample 1
    // reads cells 4 to 7.
    const std::size_t at = 4 * k;
    out.push_back({cell_at(row, at).as_int(), cell_at(row, at + 1).as_int(), cell_at(row, at + 2).as_double(),
                   cell_at(row, at + 3).as_double()});
  }
  return out;
}

std::optional<plans::Expr> bucket_counts_plan(std::span<const SampleColumnInput> samples,
                                              std::span<const double> edges) {
  // One edge bounds no bucket, and without samples there is nothing to union.
  if (edges.size() < 2 || samples.empty()) return std::nullopt;
  // Rows beyond the edges fall in their slots, the missing ones in the null group: the present
  // values count among the present ones wherever they lie.
  const Expr rows =
      tagged_samples(samples, [](const SampleColumnInput& sample) { return col(sample.name).cast("double"); });
  const Expr value = col(kValue);
  const Expr bucket = plans::slotted_bucket_expr(value, edges);
  // `v` is the plain cast here, not the present value as in `summary_plan`, so a NaN is still in
  // it and has to be excluded beside null.
  const Expr present = plans::when(value.is_not_null() && !call("isnan", {value}), lit_int(1));
  return rows.group_by({col(kSample), bucket.alias("b")}).agg({call("count", {lit_int(1)}), call("count", {present})});
}

std::vector<BucketCounts> bucket_counts_from(std::span<const plans::Row> rows, std::span<const double> edges,
                                             std::size_t samples) {
  std::vector<BucketCounts> out(samples);
  if (edges.size() < 2) return out;
  // Five edges make four buckets. Those that Spark returns no row for stay at 0, because the
  // group-by yields non-empty groups only.
  for (BucketCounts& counted : out) counted.counts.assign(edges.size() - 1, 0);
  for (const plans::Row& row : rows) {
    const std::int64_t k = cell_at(row, 0).as_int(-1);
    if (k < 0 || static_cast<std::size_t>(k) >= samples) continue;
    BucketCounts& counted = out[static_cast<std::size_t>(k)];
    // Added before the null bucket is skipped, so `present` does not depend on where a row's value
    // fell.
    counted.present += cell_at(row, 3).as_int();
    const Cell& bucket = cell_at(row, 1);
    if (bucket.is_null()) continue;
    const std::int64_t b = bucket.as_int(-1);
    const auto buckets = static_cast<std::int64_t>(counted.counts.size());
    // Numbers past the last bucket are slots: with four buckets, 0 to 3 are counts and 4 is the
    // first slot beyond. Plain assignment is enough, as the group-by gives one row per sample and
    // bucket.
    if (b >= 0 && b < buckets) {
      counted.counts[static_cast<std::size_t>(b)] = cell_at(row, 2).as_int();
    } else if (b >= buckets && b < buckets + plans::kBeyondSlots) {
      counted.beyond[static_cast<std::size_t>(b - buckets)] = cell_at(row, 2).as_int();
    }
  }
  return out;
}

void place_outer_infinities(std::span<BucketCounts* const> samples) {
  const auto slot = [](const BucketCounts& counted, plans::BeyondSlot at) {
    return counted.beyond[static_cast<std::size_t>(at)];
  };
  core::calculation_handlers::FiniteBeyond beyond;
  // All samples are looked at before any is changed: a finite value beyond an edge in one of them
  // decides for the whole set, which keeps their buckets comparable.
  for (const BucketCounts* counted : samples) {
    beyond.below = beyond.below || slot(*counted, plans::BeyondSlot::kBelowFinite) > 0;
    beyond.above = beyond.above || slot(*counted, plans::BeyondSlot::kAboveFinite) > 0;
  }
  const core::calculation_handlers::OuterInfinities outer = core::calculation_handlers::outer_infinities(beyond);
  for (BucketCounts* counted : samples) {
    if (!counted->counts.empty()) {
      if (outer.below) counted->counts.front() += slot(*counted, plans::BeyondSlot::kBelowInfinite);
      if (outer.above) counted->counts.back() += slot(*counted, plans::BeyondSlot::kAboveInfinite);
    }
    // Clearing the slots also means that a second call adds nothing more.
    counted->beyond = {};
  }
}

plans::Expr missing_count_plan(const std::string& name, const std::string& type) {
  return plans::input_frame(0).agg({call("count", {plans::when(plans::missing_cell(name, type), lit_int(1))})});
}

// No row is read as no missing cells.
std::int64_t missing_count_from(const std::optional<plans::Row>& row) { return row ? cell_at(*row, 0).as_int() : 0; }

// NaN stands for a side without a finite value, so it can start a fold: NaN with 2 gives 2, then 2
// with 1 gives 1.
double merged_low(double first, double second) {
  return std::isnan(first) ? second : std::isnan(second) ? first : std::fmin(first, second);
}

double merged_high(double first, double second) {
  return std::isnan(first) ? second : std::isnan(second) ? first : std::fmax(first, second);
}

// Counts 1 and 3 of a total of 8 give 0.125 and 0.375; the shares need not add up to 1 when the
// total includes values outside the buckets. A total of 0 gives an empty vector rather than a
// division by zero, so callers cannot rely on its size matching `counts`.
std::vector<double> shares_of(std::span<const std::int64_t> counts, std::int64_t total) {
  std::vector<double> out;
  if (total <= 0) return out;
  out.reserve(counts.size());
  for (const std::int64_t count : counts) out.push_back(static_cast<double>(count) / static_cast<double>(total));
  return out;
}

}  // namespace pellar::spark::calculation_handlers
