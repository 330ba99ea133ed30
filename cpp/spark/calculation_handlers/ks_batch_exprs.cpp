#include "spark/calculation_handlers/ks_batch_exprs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;
using plans::Row;
using plans::Scalar;

namespace {

// A feature's present values as the test orders them, each exact in a double: numbers, and
// booleans (false below true), as themselves; dates as days and times as microseconds since
// 1970, whose order is that of the nanoseconds the in-memory test reads.
Expr value_on(const KsColumn& feature, std::size_t frame) {
  const std::string& type = feature.type_on(frame);
  const Expr present = feature.present_on(frame);
  if (type == "date") return call("unix_date", {present}).cast("double");
  if (type == "timestamp") return call("unix_micros", {present}).cast("double");
  if (type == "timestamp_ntz") return call("unix_micros", {present.cast("timestamp")}).cast("double");
  return present.cast("double");
}

Expr summed(const char* name) { return call("sum", {field(name)}); }

// The extreme differences per feature `f` of the running counts c1 and c2 over samples of
// the sizes at f + 1 of `sizes1` and `sizes2`.
Expr extremes_per_feature(const Expr& rows, const Expr& feature, const Expr& c1, const Expr& c2, const Expr& first,
                          std::span<const std::int64_t> sizes1, std::span<const std::int64_t> sizes2) {
  const Expr size1 = call("element_at", {plans::long_array(sizes1), first});
  const Expr size2 = call("element_at", {plans::long_array(sizes2), first});
  const Expr lattice = c1 * size2 - c2 * size1;
  const Expr fraction = c1.cast("double") / size1.cast("double") - c2.cast("double") / size2.cast("double");
  return rows.select({feature, lattice.alias("k"), fraction.alias("d")})
      .group_by({field("f")})
      .agg(
          {call("max", {field("k")}), call("min", {field("k")}), call("max", {field("d")}), call("min", {field("d")})});
}

// Every feature's present values of both frames as rows (f, v, c1, c2): f the feature's
// position.
Expr tagged_features(const std::vector<KsColumn>& features) {
  auto tagged = [&](std::size_t frame) {
    std::vector<Expr> values;
    for (const KsColumn& feature : features) values.push_back(value_on(feature, frame));
    return plans::input_frame(frame)
        .select({plans::stacked(values, "v").alias("e")})
        .select({field("e.f").alias("f"), field("e.v").alias("v"), plans::side_tag(frame == 0).alias("c1"),
                 plans::side_tag(frame == 1).alias("c2")})
        .filter(field("v").is_not_null());
  };
  return tagged(0).union_by_name(tagged(1));
}

// Every feature's present values of one frame as rows (f, k, c1, c2), all bigint: k the value's
// packed narrowing and shared buckets (a feature without a value here gives no row; the caller
// filters the missing keys out once over both frames). Each step of a plan is analysed by the
// JVM as it is built, so the values and the shared breakpoints' bucket guess (which the bucket
// reads several times) are one projection, the guess written over the value's expression, which
// the generated code computes once a row: the key's text stays short. The buckets' numbers are
// held (see `plans::PlanNumbers`): the passes of features of the same types, one job each, then
// run one generated class, which a fresh JVM compiles and warms once rather than once a feature.
Expr tagged_bucket_keys(std::size_t frame, const std::vector<KsColumn>& features, std::span<const Bucketing> bucketings,
                        std::int64_t stride) {
  std::vector<Expr> read, keys;
  for (std::size_t i = 0; i < features.size(); ++i) {
    const std::string v_name = "v" + std::to_string(i);
    const Expr value = value_on(features[i], frame);
    read.push_back(value.alias(v_name));
    const Expr v = field(v_name);
    const plans::PlanNumbers numbers{v};
    Expr shared = lit_int(-1);
    const std::vector<double>& edges = features[i].share_edges;
    if (edges.size() >= 2) {
      const std::optional<Expr> guess = plans::bucket_guess(value, edges, plans::PlanNumbers{value});
      Expr bucket = plans::slotted_bucket_expr(v, edges, numbers);
      if (guess) {
        const std::string g_name = "g" + std::to_string(i);
        read.push_back(guess->alias(g_name));
        bucket = plans::slotted_bucket_from_guess(v, edges, field(g_name), numbers);
      }
      shared = call("coalesce", {bucket, lit_int(-1)});
    }
    const Expr key = ks_bucket_of(v, bucketings[i], numbers).cast("long") * numbers.whole(stride) + shared + lit_int(1);
    keys.push_back(plans::when(v.is_not_null(), key));
  }
  const Expr c1 = plans::side_tag(frame == 0).alias("c1");
  const Expr c2 = plans::side_tag(frame == 1).alias("c2");
  const Expr values = plans::input_frame(frame).select(std::move(read));
  // One feature's rows carry no f: the pass adds it above the union (see `ks_pass_one_plan`).
  if (keys.size() == 1) return values.select({keys.front().alias("k"), c1, c2});
  return values.select({plans::stacked(keys, "k").alias("e")})
      .select({field("e.f").cast("long").alias("f"), field("e.k").alias("k"), c1, c2});
}

// A listed feature's key of the cell `cell` (null for a cell not listed). The listed cells lie
// in runs of consecutive cells with consecutive keys: where `runs` (the feature's runs) are
// written out, the key is the cell shifted by its run's first key, one range test a run; else it
// is looked up in an array of one key a cell from the first listed cell to the last (a literal of
// the plan that each task reads back, one boxed number a cell).
Expr listed_key(const Expr& cell, const KsListed& listed, const std::vector<KsKeyRun>& runs, bool written_out) {
  if (runs.empty()) return plans::null_lit().cast("long");
  if (written_out) {
    std::optional<Expr> key;
    for (const KsKeyRun& run : runs) {
      const Expr condition = cell.between(run.first_cell, run.last_cell);
      const Expr value = cell.cast("long") + lit_int(run.first_key - run.first_cell);
      key = key ? key->when(condition, value) : plans::when(condition, value);
    }
    return *key;
  }
  const KsListedSpan span = ks_listed_span(listed.keys);
  if (span.keys.empty()) return plans::null_lit().cast("long");
  const auto last = span.first_cell + static_cast<std::int64_t>(span.keys.size()) - 1;
  const Expr key = call("element_at", {plans::long_array(span.keys), cell - lit_int(span.first_cell - 1)});
  return plans::when(cell.between(span.first_cell, last) && key.gt(lit_int(0)), key);
}

// Pass two's rows of one frame, (f, key, v, c1, c2) for every value in a listed cell, all bigint but
// v: key the cell's global key. One read of the frame for all features: a row's cell and key are
// found once per feature (the cell in the values' projection, written over the value's
// expression, which the generated code computes once a row), and a row gives one row per feature
// whose listed cell holds its value (none for most rows). A filter on the keys before the split
// would be pushed below the projections by Spark's optimizer and compute every key twice. Only a
// row that holds a listed value builds its array of one item a feature (null for a feature whose
// cell is not listed, which the split gives as a row of nulls that `listed_rows_of_both` drops):
// most rows build none, and every step stays in the generated code (`array_compact` would
// evaluate its lambda, and the array under it, outside it on every row).
Expr listed_rows(std::size_t frame, const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                 const KsBatchPlan& plan) {
  std::vector<Expr> cells, keys, items;
  std::optional<Expr> any_hit;
  // Every feature's keys are computed in one generated method a frame: the runs written out are
  // shared among the features, in their order, each feature's all or none.
  std::size_t written_runs = kMostWrittenKeyRuns;
  for (std::size_t j = 0; j < plan.listed.size(); ++j) {
    const KsListed& listed = plan.listed[j];
    const std::vector<KsKeyRun> runs = ks_key_runs(listed.keys);
    const bool written_out = runs.size() <= written_runs;
    if (written_out) written_runs -= runs.size();
    const std::string v_name = "v" + std::to_string(j);
    const std::string c_name = "cell" + std::to_string(j);
    const std::string k_name = "k" + std::to_string(j);
    const Expr value = value_on(columns[listed.feature], frame);
    cells.push_back(value.alias(v_name));
    cells.push_back(
        call("shiftright", {ks_bucket_of(value, bucketings[listed.feature]), plans::value(Scalar::whole(listed.shift))})
            .alias(c_name));
    const Expr v = field(v_name);
    keys.push_back(v);
    keys.push_back(plans::when(v.is_not_null(), listed_key(field(c_name), listed, runs, written_out)).alias(k_name));
    const Expr hit = field(k_name).is_not_null();
    any_hit = any_hit ? *any_hit || hit : hit;
    items.push_back(plans::when(
        hit, call("struct",
                  {lit_int(static_cast<std::int64_t>(listed.at)).cast("long").alias("f"), field(k_name).alias("key"),
                   v.alias("v"), plans::side_tag(frame == 0).alias("c1"), plans::side_tag(frame == 1).alias("c2")})));
  }
  // `inline` gives the structs' fields as the columns themselves, and no row for a null array.
  const Expr hits = plans::when(any_hit.value_or(plans::lit_bool(false)), call("array", std::move(items)));
  return plans::input_frame(frame).select(std::move(cells)).select(std::move(keys)).select({call("inline", {hits})});
}

// Pass two's rows of both frames, without the rows of nulls of the features whose cells are not
// listed (dropped once, after the union: each step is an analysis in the JVM).
Expr listed_rows_of_both(const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                         const KsBatchPlan& plan) {
  return listed_rows(0, columns, bucketings, plan)
      .union_by_name(listed_rows(1, columns, bucketings, plan))
      .filter(field("f").is_not_null());
}

}  // namespace

Expr ks_ordered_summary_plan(const std::vector<KsColumn>& features) {
  auto own = [&](std::size_t frame) {
    std::vector<Expr> values;
    for (std::size_t i = 0; i < features.size(); ++i)
      values.push_back(value_on(features[i], frame).alias("v" + std::to_string(i)));
    values.push_back(lit_int(static_cast<std::int64_t>(frame)).alias("side"));
    return plans::input_frame(frame).select(std::move(values));
  };
  std::vector<Expr> aggregates;
  for (std::int64_t side = 0; side < 2; ++side) {
    const Expr on_side = field("side").eq(lit_int(side));
    aggregates.push_back(call("count", {plans::when(on_side, lit_int(1))}));
    for (std::size_t i = 0; i < features.size(); ++i) {
      const Expr value = plans::when(on_side, field("v" + std::to_string(i)));
      aggregates.push_back(call("count", {value}));
      aggregates.push_back(call("min", {value}));
      aggregates.push_back(call("max", {value}));
    }
  }
  return own(0).union_all(own(1)).agg(std::move(aggregates));
}

std::array<KsSampleSummary, 2> ks_ordered_summary_from(const Row& row, std::size_t features) {
  std::array<KsSampleSummary, 2> out;
  std::size_t at = 0;
  for (KsSampleSummary& sample : out) {
    sample.rows = cell_at(row, at++).as_int();
    for (std::size_t i = 0; i < features; ++i) {
      sample.present.push_back(cell_at(row, at++).as_int());
      sample.low.push_back(cell_at(row, at++).as_double());
      sample.high.push_back(cell_at(row, at++).as_double());
    }
  }
  return out;
}

OrderedKind ordered_kind(const std::string& type) {
  if (plans::is_numeric_type(type) || type == "boolean") return OrderedKind::kNumbers;
  if (type == "date" || type == "timestamp" || type == "timestamp_ntz") return OrderedKind::kTimes;
  return OrderedKind::kNone;
}

Expr ks_range_summary_plan(const std::vector<KsColumn>& features, int parts) {
  std::vector<Expr> summary{summed("c1"), summed("c2")};
  if (parts > 1) {
    std::vector<Scalar> fractions;
    for (int i = 1; i < parts; ++i) fractions.push_back(Scalar::real(static_cast<double>(i) / parts));
    summary.push_back(call("percentile_approx", {field("v"), plans::values(std::move(fractions))}));
  }
  return tagged_features(features).group_by({field("f")}).agg(std::move(summary));
}

KsRanges ks_ranges_from(std::span<const Row> rows, std::size_t features, int parts) {
  KsRanges ranges(features);
  for (const Row& row : rows) {
    std::vector<double> cuts;
    if (parts > 1) {
      for (const plans::Cell& cut : cell_at(row, 3).list()) cuts.push_back(cut.as_double());
    }
    const std::int64_t at = cell_at(row, 0).as_int(-1);
    if (at < 0 || static_cast<std::size_t>(at) >= features) continue;
    ranges.add_summary(static_cast<std::size_t>(at), cell_at(row, 1).as_int(), cell_at(row, 2).as_int(), cuts);
  }
  return ranges;
}

Expr ks_ranged_rows(const std::vector<KsColumn>& features, const KsRanges& ranges) {
  // A feature with an empty side is not tested (the test refuses it): its rows go no further,
  // so no size of zero divides.
  std::vector<Scalar> tested;
  for (const std::int64_t at : ranges.tested()) tested.push_back(Scalar::whole(at));
  const Expr feature = field("f");
  const Expr v = field("v");
  Expr range = lit_int(0);
  for (std::size_t i = features.size(); i-- > 0;) {
    range = plans::when(feature.eq(lit_int(static_cast<std::int64_t>(i))), plans::range_expr(v, ranges.bounds[i]))
                .otherwise(range);
  }
  return tagged_features(features).filter(feature.is_in(std::move(tested))).with_column("r", range);
}

Expr ks_range_totals_plan(const Expr& ranged) {
  return ranged.group_by({field("f"), field("r")}).agg({summed("c1"), summed("c2")});
}

KsCountsBelow ks_counts_below_from(std::span<const Row> totals, std::size_t features, std::size_t stride) {
  std::vector<std::int64_t> total1(features * stride, 0), total2(features * stride, 0);
  for (const Row& row : totals) {
    const auto at = static_cast<std::size_t>(cell_at(row, 0).as_int()) * stride +
                    static_cast<std::size_t>(cell_at(row, 1).as_int());
    if (at >= total1.size()) continue;
    total1[at] = cell_at(row, 2).as_int();
    total2[at] = cell_at(row, 3).as_int();
  }
  return {ks_counts_below(total1, features, stride), ks_counts_below(total2, features, stride)};
}

Expr ks_range_extremes_plan(const Expr& ranged, const KsRanges& ranges, const KsCountsBelow& below) {
  const Expr feature = field("f");
  const Expr r = field("r");
  const auto stride = static_cast<std::int64_t>(ranges.stride());
  const Expr running = plans::running_window({"f", "r"}, "v");
  const Expr at = feature * lit_int(stride) + r + lit_int(1);
  const Expr c1 = summed("c1").over(running) + call("element_at", {plans::long_array(below.first), at});
  const Expr c2 = summed("c2").over(running) + call("element_at", {plans::long_array(below.second), at});
  return extremes_per_feature(ranged, feature, c1, c2, feature + lit_int(1), ranges.first_sizes, ranges.second_sizes);
}

std::vector<KsFound> ks_found_from(std::span<const Row> rows) {
  std::vector<KsFound> out;
  for (const Row& row : rows) {
    const std::int64_t at = cell_at(row, 0).as_int(-1);
    if (at < 0) continue;
    out.push_back({static_cast<std::size_t>(at),
                   {cell_at(row, 1).as_int(), cell_at(row, 2).as_int(), cell_at(row, 3).as_double(),
                    cell_at(row, 4).as_double()}});
  }
  return out;
}

// A value's bucket, clamped into the buckets; truncated as the shared guess is (see
// `even_guess`), which for a clamped bucket is the floor.
Expr ks_bucket_of(const Expr& v, const Bucketing& bucketing, const plans::PlanNumbers& numbers) {
  if (bucketing.count == 1) return lit_int(0);
  const Expr at = ((v - numbers.real(bucketing.low)) / numbers.real(bucketing.width)).cast("int");
  return call("least", {call("greatest", {at, lit_int(0)}), numbers.whole(bucketing.count - 1)});
}

std::int64_t ks_pass_one_stride(const std::vector<KsColumn>& features) {
  // A shared bucket, or a slot beyond the breakpoints.
  std::int64_t shared = 0;
  for (const KsColumn& feature : features) {
    if (feature.share_edges.size() >= 2) {
      shared = std::max(shared, static_cast<std::int64_t>(feature.share_edges.size()) - 1 + plans::kBeyondSlots);
    }
  }
  return shared + 1;
}

Expr ks_pass_one_plan(const std::vector<KsColumn>& features, std::span<const Bucketing> bucketings, bool one_task) {
  const std::int64_t stride = ks_pass_one_stride(features);
  Expr keyed = tagged_bucket_keys(0, features, bucketings, stride)
                   .union_by_name(tagged_bucket_keys(1, features, bucketings, stride))
                   .filter(field("k").is_not_null());
  // One feature's f is a constant written above the union, which Spark folds into the partial
  // aggregate's keys. With the union's own column instead, a pass of one task plans its partial
  // and final aggregates as one, which looks every row up in the general hash map; kept apart,
  // the partial aggregate first fills the generated fast map of 65,536 keys (the buckets most
  // rows fall in), and the final one merges a row a bucket.
  if (features.size() == 1)
    keyed = keyed.select({lit_int(0).cast("long").alias("f"), field("k"), field("c1"), field("c2")});
  // One partition is grouped where it stands: Spark plans no exchange before the aggregate.
  if (one_task) keyed = keyed.coalesce(1);
  // The keys and the sums of the bigint tags are bigint as they come.
  return keyed.group_by({field("f"), field("k")}).agg({summed("c1").alias("s1"), summed("c2").alias("s2")});
}

std::vector<KsPassOne> ks_pass_ones_from(const KsPassOneColumns& rows, const std::vector<KsColumn>& features,
                                         std::span<const Bucketing> bucketings) {
  std::vector<KsPassOne> out;
  out.reserve(features.size());
  for (std::size_t i = 0; i < features.size(); ++i)
    out.emplace_back(bucketings[i].count, features[i].share_edges.size());
  const std::int64_t stride = ks_pass_one_stride(features);
  const std::size_t n = std::min({rows.feature.size(), rows.key.size(), rows.first.size(), rows.second.size()});
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t f = rows.feature[r];
    const std::int64_t k = rows.key[r];
    if (f < 0 || static_cast<std::size_t>(f) >= out.size() || k < 0) continue;
    const std::int64_t b = k / stride;
    if (b >= bucketings[static_cast<std::size_t>(f)].count) continue;
    out[static_cast<std::size_t>(f)].add(b, k % stride - 1, rows.first[r], rows.second[r]);
  }
  return out;
}

Expr ks_pass_two_plan(const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                      const KsBatchPlan& plan) {
  const Expr parts = listed_rows_of_both(columns, bucketings, plan);
  const Expr run = field("key").cast("int");
  const Expr running = plans::running_window({"key"}, "v");
  const Expr c1 = summed("c1").over(running) + call("element_at", {plans::long_array(plan.offsets_first), run});
  const Expr c2 = summed("c2").over(running) + call("element_at", {plans::long_array(plan.offsets_second), run});
  const Expr first = field("f").cast("int") + lit_int(1);
  return extremes_per_feature(parts, field("f"), c1, c2, first, plan.sizes_first, plan.sizes_second);
}

Expr ks_pass_two_values_plan(const std::vector<KsColumn>& columns, std::span<const Bucketing> bucketings,
                             const KsBatchPlan& plan) {
  // The columns come as the driver reads them: v a double, the others bigint.
  return listed_rows_of_both(columns, bucketings, plan);
}

namespace {

// Buckets and breakpoints of the kinds the passes meet: equal-width buckets, and evenly spaced
// shared breakpoints (those of the drift scan's histograms), over [0, 1].
constexpr std::int64_t kRehearsedBuckets = 1024;
constexpr std::size_t kRehearsedEdges = 65;

Bucketing rehearsed_bucketing() { return {0.0, 1.0 / static_cast<double>(kRehearsedBuckets), kRehearsedBuckets}; }

KsColumn rehearsed_column(const KsColumn& feature) {
  KsColumn out = feature;
  out.share_edges.resize(kRehearsedEdges);
  for (std::size_t i = 0; i < kRehearsedEdges; ++i) {
    out.share_edges[i] = static_cast<double>(i) / static_cast<double>(kRehearsedEdges - 1);
  }
  return out;
}

}  // namespace

Expr ks_pass_one_rehearsal(const KsColumn& feature, bool one_task) {
  const std::vector<Bucketing> bucketings = {rehearsed_bucketing()};
  return ks_pass_one_plan({rehearsed_column(feature)}, bucketings, one_task);
}

Expr ks_pass_two_rehearsal(const std::vector<KsColumn>& features) {
  const std::vector<Bucketing> bucketings(features.size(), rehearsed_bucketing());
  KsBatchPlan plan;
  plan.kept = {0};
  plan.sizes_first = {1};
  plan.sizes_second = {1};
  const int shift = ks_cell_shift(kRehearsedBuckets);
  KsListed listed{0, 0, shift,
                  std::vector<std::int64_t>(static_cast<std::size_t>(((kRehearsedBuckets - 1) >> shift) + 1), 0)};
  listed.keys[1] = 1;
  listed.keys[2] = 2;
  plan.listed.push_back(std::move(listed));
  plan.offsets_first = {0, 0};
  plan.offsets_second = {0, 0};
  return ks_pass_two_values_plan(features, bucketings, plan);
}

}  // namespace pellar::spark::calculation_handlers
