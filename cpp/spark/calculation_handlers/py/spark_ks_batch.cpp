#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/measures/ks_narrowing.hpp"
#include "spark/calculation_handlers/ks_batch_exprs.hpp"
#include "spark/calculation_handlers/ks_batch_plan.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using calculation_handlers::Bucketing;
using calculation_handlers::KsColumn;
using calculation_handlers::KsExtremes;
using calculation_handlers::KsPassOne;

namespace {

// The features as the jobs read them: names and both frames' types.
std::vector<KsColumn> ks_columns(nb::handle base, nb::handle comparison,
                                 const std::vector<const KsFeature*>& features) {
  std::vector<KsColumn> out;
  for (const KsFeature* feature : features) {
    out.push_back({{core::datasets::py::object_text(feature->name), datasets::py::column_type(base, feature->name),
                    datasets::py::column_type(comparison, feature->name)},
                   feature->share_edges});
  }
  return out;
}

nb::object realized(const plans::Expr& plan, nb::handle base, nb::handle comparison) {
  nb::handle frames[] = {base, comparison};
  return plans::py::realize(plan, frames);
}

std::vector<plans::Row> collected(const plans::Expr& plan, nb::handle base, nb::handle comparison) {
  return plans::py::rows_cells(realized(plan, base, comparison).attr("collect")());
}

// Whether `passes` jobs side by side keep every core of a local master busy: then a pass whose
// rows a bucket are few is one task (see `count_pass_one`).
bool enough_local_passes(nb::handle frame, std::size_t passes) {
  nb::object context = frame.attr("sparkSession").attr("sparkContext");
  const auto cores = nb::cast<std::int64_t>(context.attr("defaultParallelism"));
  const bool local = nb::cast<std::string>(nb::str(context.attr("master"))).starts_with("local");
  return local && static_cast<std::int64_t>(passes) >= cores;
}

// Analyses, optimises and plans `plan` over the two frames and compiles its generated code, as
// its action would before its job starts, without running a job. A failure is left to the
// real pass.
void plan_without_running(const plans::Expr& plan, nb::handle base, nb::handle comparison) {
  try {
    nb::object execution = realized(plan, base, comparison).attr("_jdf").attr("queryExecution")();
    execution.attr("executedPlan")();
    execution.attr("debug")().attr("codegenToSeq")();
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
}

// Pass one of every feature, one job each side by side, the counts collected as Arrow columns; each
// plan is built on the thread that runs its job. `rows`: the values of both frames a feature holds
// at most.
std::vector<KsPassOne> count_pass_one(nb::handle base, nb::handle comparison, const std::vector<KsColumn>& columns,
                                      const std::vector<Bucketing>& bucketings, std::int64_t rows,
                                      const plans::Expr* rehearsal = nullptr) {
  // A read task's partial counts hold a row per bucket it meets: with about as many buckets as
  // a core's share of the rows, the shuffle carries nearly every row. Then, on a local master
  // with as many jobs as the cores or more, each job is one task that reads the cached rows
  // where they lie and counts them without a shuffle. Fewer jobs (cores left idle), many rows
  // a bucket (the shuffle is small) or a cluster's executors (one task would fetch every
  // block) keep the split reads.
  const auto cores = nb::cast<std::int64_t>(base.attr("sparkSession").attr("sparkContext").attr("defaultParallelism"));
  const bool enough_jobs = enough_local_passes(base, columns.size());
  // A core's share at most half a bucket's values (about 32, see `ks_bucket_total`): below the
  // buckets' bound, every pass of two cores or more.
  constexpr std::int64_t kRowsPerBucketAtMost = 16;
  const auto one_task = [&](std::size_t i) {
    return enough_jobs && rows <= kRowsPerBucketAtMost * bucketings[i].count * cores;
  };
  const auto action = [&](std::size_t i, nb::handle built = nb::handle()) -> nb::object {
    const std::vector<KsColumn> one = {columns[i]};
    const nb::handle frames[] = {base, comparison};
    return planned_action(ks_pass_one_plan(one, std::span(bucketings).subspan(i, 1), one_task(i)), frames, "toArrow",
                          built);
  };
  std::vector<nb::object> tables;
  if (columns.size() == 1) {
    tables.push_back(action(0)());
  } else if (columns.size() > 1) {
    ActionsAhead jobs(base.attr("sparkSession"), columns.size());
    // The passes' plans are of one shape, whose texts a fresh JVM's SQL parser reads slowly the
    // first time, and each thread reading them at once pays that first time: the first plan is
    // built alone, and the others, started once it is built, meet a parser that knows the shape.
    nb::object built = common::py::cached_module("threading").attr("Event")();
    jobs.start(action(0, built));
    jobs.wait_for(built);
    for (std::size_t i = 1; i < columns.size(); ++i) jobs.start(action(i));
    // While they run, the next pass's kind of plan is planned once.
    if (rehearsal != nullptr) plan_without_running(*rehearsal, base, comparison);
    tables = jobs.results();
  }
  std::vector<KsPassOne> passes;
  passes.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::vector<KsColumn> one = {columns[i]};
    const std::vector<std::vector<std::int64_t>> counted = plans::py::long_columns(tables[i]);
    const auto bucketing = std::span(bucketings).subspan(i, 1);
    std::vector<KsPassOne> read =
        counted.size() == 4 ? ks_pass_ones_from({counted[0], counted[1], counted[2], counted[3]}, one, bucketing)
                            : ks_pass_ones_from({}, one, bucketing);
    passes.push_back(std::move(read.front()));
  }
  return passes;
}

// Pass two with the listed values brought back as Arrow columns and put in order here: a few
// hundred thousand values at most, which Spark's window would sort and plan in a job of its own.
std::vector<std::optional<KsExtremes>> listed_extremes_here(nb::handle base, nb::handle comparison,
                                                            const std::vector<KsColumn>& columns,
                                                            const std::vector<Bucketing>& bucketings,
                                                            const calculation_handlers::KsBatchPlan& plan) {
  nb::object table = realized(ks_pass_two_values_plan(columns, bucketings, plan), base, comparison).attr("toArrow")();
  if (nb::cast<std::size_t>(table.attr("num_columns")) != 5) return calculation_handlers::ks_listed_extremes({}, plan);
  const std::vector<std::int64_t> feature = plans::py::long_column(table, 0);
  const std::vector<std::int64_t> key = plans::py::long_column(table, 1);
  const std::vector<double> value = plans::py::double_column(table, 2);
  const std::vector<std::int64_t> first = plans::py::long_column(table, 3);
  const std::vector<std::int64_t> second = plans::py::long_column(table, 4);
  return calculation_handlers::ks_listed_extremes({feature, key, value, first, second}, plan);
}

// Keeps the counts a pass one found on a feature's shared breakpoints.
void keep_shared(datasets::py::KeptAggregates& store, const KsFeature& feature, KsPassOne& counted) {
  if (counted.shared_first.empty()) return;
  store.put_buckets(feature.base_values, feature.share_edges,
                    {std::move(counted.shared_first), feature.present.base, counted.beyond_first});
  store.put_buckets(feature.comparison_values, feature.share_edges,
                    {std::move(counted.shared_second), feature.present.comparison, counted.beyond_second});
}

std::vector<const KsFeature*> pointers(const std::vector<KsFeature>& features) {
  std::vector<const KsFeature*> out;
  for (const KsFeature& feature : features) out.push_back(&feature);
  return out;
}

}  // namespace

void rehearse_ks_pass_one(nb::handle base, nb::handle comparison, const std::vector<plans::PairedColumn>& features) {
  if (features.empty()) return;
  const KsColumn first{features.front()};
  plan_without_running(calculation_handlers::ks_pass_one_rehearsal(first, enough_local_passes(base, features.size())),
                       base, comparison);
}

void keep_ks_tests_in_ranges(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                             const std::vector<KsFeature>& features) {
  const std::vector<KsColumn> columns = ks_columns(base, comparison, pointers(features));
  const int parts = range_count(base);
  const calculation_handlers::KsRanges ranges =
      ks_ranges_from(collected(ks_range_summary_plan(columns, parts), base, comparison), columns.size(), parts);
  if (ranges.tested().empty()) return;
  const plans::Expr ranged = ks_ranged_rows(columns, ranges);
  const std::size_t stride = ranges.stride();
  std::vector<plans::Row> totals;
  if (stride > 1) totals = collected(ks_range_totals_plan(ranged), base, comparison);
  const calculation_handlers::KsCountsBelow below = ks_counts_below_from(totals, columns.size(), stride);
  for (const calculation_handlers::KsFound& found :
       ks_found_from(collected(ks_range_extremes_plan(ranged, ranges, below), base, comparison))) {
    if (found.at >= features.size()) continue;
    const KsResult result = ks_result(ranges.first_sizes[found.at], ranges.second_sizes[found.at], found.extremes);
    store.put_ks(features[found.at].base_values, features[found.at].comparison_values, result.statistic,
                 result.p_value);
  }
}

void keep_datetime_ks_tests(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                            const std::vector<KsFeature>& features) {
  const std::vector<KsColumn> columns = ks_columns(base, comparison, pointers(features));
  const std::vector<plans::Row> rows = collected(ks_ordered_summary_plan(columns), base, comparison);
  if (rows.size() != 1) return;
  const auto summary = calculation_handlers::ks_ordered_summary_from(rows.front(), features.size());
  std::vector<KsFeature> tested;
  std::vector<std::pair<double, double>> extremes;
  for (std::size_t i = 0; i < features.size(); ++i) {
    KsFeature feature = features[i];
    feature.present = {summary[0].present[i], summary[1].present[i]};
    store.put_missing(feature.base_values, summary[0].rows - feature.present.base);
    store.put_missing(feature.comparison_values, summary[1].rows - feature.present.comparison);
    // A side without values has no extremes (NaN): the other side's count.
    extremes.emplace_back(std::fmin(summary[0].low[i], summary[1].low[i]),
                          std::fmax(summary[0].high[i], summary[1].high[i]));
    tested.push_back(std::move(feature));
  }
  keep_ks_tests(store, base, comparison, tested, extremes, {summary[0].rows, summary[1].rows});
}

void keep_share_buckets(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                        const std::vector<KsFeature>& features) {
  std::int64_t rows = 0;
  for (const KsFeature& feature : features) rows = std::max(rows, feature.present.base + feature.present.comparison);
  std::vector<KsPassOne> passes = count_pass_one(base, comparison, ks_columns(base, comparison, pointers(features)),
                                                 std::vector<Bucketing>(features.size()), rows);
  for (std::size_t i = 0; i < features.size(); ++i) keep_shared(store, features[i], passes[i]);
}

void keep_ks_tests(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                   const std::vector<KsFeature>& features, const std::vector<std::pair<double, double>>& extremes,
                   SampleRows rows) {
  std::vector<KsFeature> in_ranges;
  std::vector<const KsFeature*> bucketed;
  std::vector<Bucketing> bucketings;
  for (std::size_t i = 0; i < features.size(); ++i) {
    const std::optional<Bucketing> bucketing =
        calculation_handlers::ks_bucketing(extremes[i].first, extremes[i].second, rows.base + rows.comparison);
    if (!bucketing) {
      in_ranges.push_back(features[i]);
      continue;
    }
    bucketed.push_back(&features[i]);
    bucketings.push_back(*bucketing);
  }
  if (bucketed.empty()) {
    // Every feature has an infinite extreme: there are no buckets to count (nor a pass of
    // them to rehearse).
    if (!in_ranges.empty()) keep_ks_tests_in_ranges(store, base, comparison, in_ranges);
    return;
  }
  const std::vector<KsColumn> columns = ks_columns(base, comparison, bucketed);
  const plans::Expr rehearsal = calculation_handlers::ks_pass_two_rehearsal(columns);
  std::vector<KsPassOne> passes =
      count_pass_one(base, comparison, columns, bucketings, rows.base + rows.comparison, &rehearsal);
  calculation_handlers::KsBatchPlan plan = calculation_handlers::plan_ks_batch(passes, bucketings);
  for (std::size_t i = 0; i < bucketed.size(); ++i) keep_shared(store, *bucketed[i], passes[i]);
  // A feature whose bucket edges alone give a p-value of exactly 0 has that p-value whatever its
  // listed cells hold (their values only widen the extremes, and a larger statistic gives no
  // larger p-value): the second pass does not read them, and its statistic is left unknown.
  std::vector<bool> decided(plan.narrowed.size(), false);
  for (const calculation_handlers::KsListed& listed : plan.listed) {
    const core::measures::KsNarrowing& n = plan.narrowed[listed.at];
    decided[listed.at] =
        ks_result(n.n1, n.n2, calculation_handlers::merged_ks_extremes(n, std::nullopt)).p_value == 0.0;
  }
  calculation_handlers::ks_leave_out_listed(plan, decided);

  // Pass two: the listed cells' values in order, offset by the counts below each cell.
  std::vector<std::optional<KsExtremes>> inner(plan.kept.size());
  if (!plan.listed.empty() && plan.listed_values <= calculation_handlers::kMostDriverKsValues) {
    inner = listed_extremes_here(base, comparison, columns, bucketings, plan);
  } else if (!plan.listed.empty()) {
    for (const calculation_handlers::KsFound& found :
         ks_found_from(collected(ks_pass_two_plan(columns, bucketings, plan), base, comparison))) {
      if (found.at < inner.size()) inner[found.at] = found.extremes;
    }
  }
  for (std::size_t at = 0; at < plan.kept.size(); ++at) {
    const core::measures::KsNarrowing& n = plan.narrowed[at];
    const KsResult result = ks_result(n.n1, n.n2, calculation_handlers::merged_ks_extremes(n, inner[at]));
    const KsFeature& feature = *bucketed[plan.kept[at]];
    store.put_ks(feature.base_values, feature.comparison_values,
                 decided[at] ? std::nullopt : std::optional<double>(result.statistic), result.p_value);
  }
  if (!in_ranges.empty()) keep_ks_tests_in_ranges(store, base, comparison, in_ranges);
}

}  // namespace pellar::spark::calculation_handlers::py
