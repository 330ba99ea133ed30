#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/measures/ks_narrowing.hpp"
#include "spark/calculation_handlers/ks_batch_plan.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using calculation_handlers::Bucketing;
using calculation_handlers::KsExtremes;
using calculation_handlers::KsPassOne;
using datasets::py::functions;
using datasets::py::lit;

namespace {

// Every feature's present values of both frames as rows (f, v, c1, c2): f the feature's
// position, c1 1 for a row of the base frame, c2 1 for one of the comparison frame.
nb::object tagged_features(nb::handle base, nb::handle comparison, const std::vector<KsFeature>& features) {
  nb::module_ f = functions();
  auto tagged = [&](nb::handle frame, int side) {
    std::vector<nb::object> values;
    for (const KsFeature& feature : features)
      values.push_back(present_column(frame, feature.name).attr("cast")("double"));
    nb::object one = lit(nb::int_(1)).attr("cast")("long");
    nb::object zero = lit(nb::int_(0)).attr("cast")("long");
    return frame.attr("select")(stacked(values, "v").attr("alias")("e"))
        .attr("select")(f.attr("col")("e.f").attr("alias")("f"), f.attr("col")("e.v").attr("alias")("v"),
                        (side == 1 ? one : zero).attr("alias")("c1"), (side == 2 ? one : zero).attr("alias")("c2"))
        .attr("filter")(f.attr("col")("v").attr("isNotNull")());
  };
  return tagged(base, 1).attr("unionByName")(tagged(comparison, 2));
}

// The extremes in a collected row (f, max k, min k, max d, min d).
KsExtremes collected_extremes(nb::handle row) {
  return {nb::cast<std::int64_t>(row[nb::int_(1)]), nb::cast<std::int64_t>(row[nb::int_(2)]),
          value_or_nan(row[nb::int_(3)]), value_or_nan(row[nb::int_(4)])};
}

// A Column holding values[f * stride + r] for the row's feature f and range r.
nb::object per_feature_range(nb::handle feature, nb::handle range, std::size_t stride,
                             const std::vector<std::int64_t>& values) {
  nb::object at = feature.attr("__mul__")(lit(nb::int_(static_cast<std::int64_t>(stride)))).attr("__add__")(range);
  return functions().attr("element_at")(long_array_lit(values), at.attr("__add__")(lit(nb::int_(1))));
}

}  // namespace

void keep_ks_tests_in_ranges(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                             const std::vector<KsFeature>& features) {
  nb::module_ f = functions();
  nb::object both = tagged_features(base, comparison, features);
  nb::object feature = f.attr("col")("f");
  nb::object v = f.attr("col")("v");
  const std::size_t count = features.size();

  const int parts = range_count(base);
  nb::list fractions;
  for (int i = 1; i < parts; ++i) fractions.append(static_cast<double>(i) / parts);
  nb::list summary_columns;
  summary_columns.append(f.attr("sum")("c1"));
  summary_columns.append(f.attr("sum")("c2"));
  if (parts > 1) summary_columns.append(f.attr("percentile_approx")(v, fractions));
  calculation_handlers::KsRanges ranges(count);
  for (nb::handle row : both.attr("groupBy")("f").attr("agg")(*summary_columns).attr("collect")()) {
    std::vector<double> cuts;
    if (parts > 1) {
      for (nb::handle cut : nb::object(row[nb::int_(3)])) cuts.push_back(value_or_nan(cut));
    }
    ranges.add_summary(nb::cast<std::size_t>(row[nb::int_(0)]),
                       row[nb::int_(1)].is_none() ? 0 : nb::cast<std::int64_t>(row[nb::int_(1)]),
                       row[nb::int_(2)].is_none() ? 0 : nb::cast<std::int64_t>(row[nb::int_(2)]), cuts);
  }
  const std::vector<std::int64_t>& n1 = ranges.first_sizes;
  const std::vector<std::int64_t>& n2 = ranges.second_sizes;
  const std::vector<std::vector<double>>& bounds = ranges.bounds;
  // A feature with an empty side is not tested (the test refuses it): its rows go no further,
  // so no size of zero divides.
  const std::vector<std::int64_t> tested = ranges.tested();
  if (tested.empty()) return;
  nb::list tested_list;
  for (const std::int64_t at : tested) tested_list.append(nb::int_(at));
  both = both.attr("filter")(feature.attr("isin")(tested_list));

  const std::size_t stride = ranges.stride();
  nb::object range = lit(nb::int_(0));
  for (std::size_t i = count; i-- > 0;) {
    range = f.attr("when")(feature.attr("__eq__")(lit(nb::int_(static_cast<std::int64_t>(i)))),
                           range_of(v, bounds[i], 0, bounds[i].size()))
                .attr("otherwise")(range);
  }
  nb::object ranged = both.attr("withColumn")("r", range);
  std::vector<std::int64_t> below1(count * stride, 0), below2(count * stride, 0);
  if (stride > 1) {
    std::vector<std::int64_t> total1(count * stride, 0), total2(count * stride, 0);
    nb::object totals = ranged.attr("groupBy")("f", "r").attr("agg")(f.attr("sum")("c1"), f.attr("sum")("c2"));
    for (nb::handle row : totals.attr("collect")()) {
      const auto at = nb::cast<std::size_t>(row[nb::int_(0)]) * stride + nb::cast<std::size_t>(row[nb::int_(1)]);
      total1[at] = nb::cast<std::int64_t>(row[nb::int_(2)]);
      total2[at] = nb::cast<std::int64_t>(row[nb::int_(3)]);
    }
    below1 = calculation_handlers::ks_counts_below(total1, count, stride);
    below2 = calculation_handlers::ks_counts_below(total2, count, stride);
  }

  // Within a range, every row of a value counts all rows of that value and below (a range
  // frame): the running counts at each distinct value, as the one-feature test has them.
  nb::object window = common::py::import_module("pyspark.sql.window").attr("Window");
  nb::object running = window.attr("partitionBy")("f", "r").attr("orderBy")("v").attr("rangeBetween")(
      window.attr("unboundedPreceding"), window.attr("currentRow"));
  nb::object r = f.attr("col")("r");
  nb::object c1 =
      f.attr("sum")("c1").attr("over")(running).attr("__add__")(per_feature_range(feature, r, stride, below1));
  nb::object c2 =
      f.attr("sum")("c2").attr("over")(running).attr("__add__")(per_feature_range(feature, r, stride, below2));
  nb::object first = feature.attr("__add__")(lit(nb::int_(1)));
  nb::object size1 = f.attr("element_at")(long_array_lit(n1), first);
  nb::object size2 = f.attr("element_at")(long_array_lit(n2), first);
  nb::object lattice = c1.attr("__mul__")(size2).attr("__sub__")(c2.attr("__mul__")(size1));
  nb::object fraction =
      c1.attr("cast")("double")
          .attr("__truediv__")(size1.attr("cast")("double"))
          .attr("__sub__")(c2.attr("cast")("double").attr("__truediv__")(size2.attr("cast")("double")));
  nb::object extremes =
      ranged.attr("select")(feature, lattice.attr("alias")("k"), fraction.attr("alias")("d"))
          .attr("groupBy")("f")
          .attr("agg")(f.attr("max")("k"), f.attr("min")("k"), f.attr("max")("d"), f.attr("min")("d"));
  for (nb::handle row : extremes.attr("collect")()) {
    const auto at = nb::cast<std::size_t>(row[nb::int_(0)]);
    const KsResult result = ks_result(n1[at], n2[at], collected_extremes(row));
    store.put_ks(features[at].base_values, features[at].comparison_values, result.statistic, result.p_value);
  }
}

namespace {

// The bucket of each value: floor((v - low) / width) within [0, count), which never
// decreases as v grows; one bucket when the extremes coincide.
nb::object bucket_of(nb::handle v, const Bucketing& bucketing) {
  nb::module_ f = functions();
  if (bucketing.count == 1) return lit(nb::int_(0));
  nb::object at =
      f.attr("floor")(v.attr("__sub__")(double_lit(bucketing.low)).attr("__truediv__")(double_lit(bucketing.width)));
  return f.attr("least")(f.attr("greatest")(at.attr("cast")("int"), lit(nb::int_(0))),
                         lit(nb::int_(bucketing.count - 1)));
}

// One feature's present values of both frames as rows (b, p, c1, c2): b its narrowing
// bucket, p its bucket among the shared breakpoints (-1 for none, or when none are asked).
nb::object tagged_buckets(nb::handle base, nb::handle comparison, const KsFeature& feature,
                          const Bucketing& bucketing) {
  nb::module_ f = functions();
  auto tagged = [&](nb::handle frame, int side) {
    nb::object v = present_column(frame, feature.name).attr("cast")("double");
    nb::object one = lit(nb::int_(1)).attr("cast")("long");
    nb::object zero = lit(nb::int_(0)).attr("cast")("long");
    nb::object shared = lit(nb::int_(-1));
    if (feature.share_edges.size() >= 2) {
      shared = f.attr("coalesce")(bucket_column(f.attr("col")("v"), feature.share_edges), lit(nb::int_(-1)));
    }
    return frame.attr("select")(v.attr("alias")("v"))
        .attr("filter")(f.attr("col")("v").attr("isNotNull")())
        .attr("select")(bucket_of(f.attr("col")("v"), bucketing).attr("alias")("b"), shared.attr("alias")("p"),
                        (side == 1 ? one : zero).attr("alias")("c1"), (side == 2 ? one : zero).attr("alias")("c2"));
  };
  return tagged(base, 1).attr("unionByName")(tagged(comparison, 2));
}

// The one-row frame of a feature's pass one: both samples' counts per narrowing bucket, and
// per shared breakpoint bucket when asked, in one job whose one row holds a list of
// [b, p, c1, c2] (a list of numbers comes back far cheaper than a row per bucket).
nb::object pass_one_frame(nb::handle base, nb::handle comparison, const KsFeature& feature,
                          const Bucketing& bucketing) {
  nb::module_ f = functions();
  nb::object counted =
      tagged_buckets(base, comparison, feature, bucketing)
          .attr("groupBy")("b", "p")
          .attr("agg")(f.attr("sum")("c1").attr("alias")("s1"), f.attr("sum")("c2").attr("alias")("s2"));
  nb::object listed = f.attr("collect_list")(f.attr("array")(f.attr("col")("b").attr("cast")("long"),
                                                             f.attr("col")("p").attr("cast")("long"),
                                                             f.attr("col")("s1"), f.attr("col")("s2")));
  return counted.attr("agg")(listed);
}

// Pass one of every feature, their jobs side by side.
std::vector<KsPassOne> count_pass_one(nb::handle base, nb::handle comparison,
                                      const std::vector<const KsFeature*>& features,
                                      const std::vector<Bucketing>& bucketings) {
  std::vector<nb::object> actions;
  for (std::size_t i = 0; i < features.size(); ++i) {
    actions.push_back(pass_one_frame(base, comparison, *features[i], bucketings[i]).attr("first"));
  }
  const std::vector<nb::object> rows = run_together(base.attr("sparkSession"), actions);
  std::vector<KsPassOne> passes;
  passes.reserve(features.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    KsPassOne& out = passes.emplace_back(bucketings[i].count, features[i]->share_edges.size());
    if (rows[i].is_none()) continue;
    for (nb::handle item : nb::object(rows[i][nb::int_(0)])) {
      out.add(nb::cast<std::int64_t>(item[nb::int_(0)]), nb::cast<std::int64_t>(item[nb::int_(1)]),
              nb::cast<std::int64_t>(item[nb::int_(2)]), nb::cast<std::int64_t>(item[nb::int_(3)]));
    }
  }
  return passes;
}

// A narrowed feature whose listed cells pass two reads (a cell is 2^shift buckets: a row's
// cell is one look-up of its bucket, and pass two reads the whole cells that hold a listed
// bucket).
struct Listed {
  std::int64_t at = 0;  ///< the feature's position among the narrowed ones
  const KsFeature* feature = nullptr;
  Bucketing bucketing;
  int shift = 0;
  std::vector<std::int64_t> keys;  ///< per cell, the global key (1-based) of a listed cell, else 0
};

// Pass two's rows of one frame, (f, key, v, c1, c2) for every value in a listed cell: key the
// cell's global key. One read of the frame for all features: a row's cell is looked up per
// feature, the rows in none dropped, and the few left split by feature.
nb::object listed_rows(nb::handle frame, const std::vector<Listed>& listed, int side) {
  nb::module_ f = functions();
  auto named = [](const char* prefix, std::size_t j) { return nb::str((prefix + std::to_string(j)).c_str()); };
  auto col = [&](const char* prefix, std::size_t j) { return f.attr("col")(named(prefix, j)); };
  nb::list values, keys, items;
  nb::object any;
  for (std::size_t j = 0; j < listed.size(); ++j) {
    values.append(present_column(frame, listed[j].feature->name).attr("cast")("double").attr("alias")(named("v", j)));
    nb::object v = col("v", j);
    nb::object cell =
        f.attr("shiftright")(bucket_of(v, listed[j].bucketing), listed[j].shift).attr("__add__")(lit(nb::int_(1)));
    nb::object key = f.attr("element_at")(long_array_lit(listed[j].keys), cell);
    keys.append(v);
    keys.append(f.attr("when")(v.attr("isNotNull")().attr("__and__")(key.attr("__gt__")(lit(nb::int_(0)))), key)
                    .attr("alias")(named("k", j)));
    nb::object hit = col("k", j).attr("isNotNull")();
    any = any.is_valid() ? any.attr("__or__")(hit) : hit;
    items.append(f.attr("when")(hit, f.attr("struct")(lit(nb::int_(listed[j].at)).attr("alias")("f"),
                                                      col("k", j).attr("alias")("key"), v.attr("alias")("v"))));
  }
  nb::object one = lit(nb::int_(1)).attr("cast")("long");
  nb::object zero = lit(nb::int_(0)).attr("cast")("long");
  return frame.attr("select")(*values)
      .attr("select")(*keys)
      .attr("filter")(any)
      .attr("select")(f.attr("explode")(f.attr("array")(*items)).attr("alias")("e"))
      .attr("filter")(f.attr("col")("e").attr("isNotNull")())
      .attr("select")(f.attr("col")("e.f").attr("alias")("f"), f.attr("col")("e.key").attr("alias")("key"),
                      f.attr("col")("e.v").attr("alias")("v"), (side == 1 ? one : zero).attr("alias")("c1"),
                      (side == 2 ? one : zero).attr("alias")("c2"));
}

// Keeps the counts a pass one found on a feature's shared breakpoints.
void keep_shared(datasets::py::KeptAggregates& store, const KsFeature& feature, KsPassOne& counted) {
  if (counted.shared_first.empty()) return;
  store.put_buckets(feature.base_values, feature.share_edges, {std::move(counted.shared_first), feature.present.base});
  store.put_buckets(feature.comparison_values, feature.share_edges,
                    {std::move(counted.shared_second), feature.present.comparison});
}

}  // namespace

void keep_share_buckets(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                        const std::vector<KsFeature>& features) {
  std::vector<const KsFeature*> counted;
  for (const KsFeature& feature : features) counted.push_back(&feature);
  std::vector<KsPassOne> passes = count_pass_one(base, comparison, counted, std::vector<Bucketing>(features.size()));
  for (std::size_t i = 0; i < features.size(); ++i) keep_shared(store, features[i], passes[i]);
}

void keep_ks_tests(datasets::py::KeptAggregates& store, nb::handle base, nb::handle comparison,
                   const std::vector<KsFeature>& features, const std::vector<std::pair<double, double>>& extremes,
                   SampleRows rows) {
  nb::module_ f = functions();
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
  std::vector<KsPassOne> passes = count_pass_one(base, comparison, bucketed, bucketings);
  const calculation_handlers::KsBatchPlan plan = calculation_handlers::plan_ks_batch(passes, bucketings);
  for (std::size_t i = 0; i < bucketed.size(); ++i) keep_shared(store, *bucketed[i], passes[i]);
  std::vector<const KsFeature*> kept;  // the features narrowed
  for (const std::size_t at : plan.kept) kept.push_back(bucketed[at]);
  std::vector<Listed> listed;
  for (const calculation_handlers::KsListed& one : plan.listed) {
    listed.push_back(
        {static_cast<std::int64_t>(one.at), bucketed[one.feature], bucketings[one.feature], one.shift, one.keys});
  }
  const std::vector<std::int64_t>& offsets1 = plan.offsets_first;
  const std::vector<std::int64_t>& offsets2 = plan.offsets_second;
  const std::vector<std::int64_t>& sizes1 = plan.sizes_first;
  const std::vector<std::int64_t>& sizes2 = plan.sizes_second;

  // Pass two: the listed cells' values in order, offset by the counts below each cell.
  std::vector<std::optional<KsExtremes>> inner(kept.size());
  if (!listed.empty()) {
    nb::object parts = listed_rows(base, listed, 1).attr("unionByName")(listed_rows(comparison, listed, 2));
    nb::object run = f.attr("col")("key").attr("cast")("int");
    nb::object window = common::py::import_module("pyspark.sql.window").attr("Window");
    nb::object running = window.attr("partitionBy")("key").attr("orderBy")("v").attr("rangeBetween")(
        window.attr("unboundedPreceding"), window.attr("currentRow"));
    nb::object c1 =
        f.attr("sum")("c1").attr("over")(running).attr("__add__")(f.attr("element_at")(long_array_lit(offsets1), run));
    nb::object c2 =
        f.attr("sum")("c2").attr("over")(running).attr("__add__")(f.attr("element_at")(long_array_lit(offsets2), run));
    nb::object first = f.attr("col")("f").attr("cast")("int").attr("__add__")(lit(nb::int_(1)));
    nb::object size1 = f.attr("element_at")(long_array_lit(sizes1), first);
    nb::object size2 = f.attr("element_at")(long_array_lit(sizes2), first);
    nb::object lattice = c1.attr("__mul__")(size2).attr("__sub__")(c2.attr("__mul__")(size1));
    nb::object fraction =
        c1.attr("cast")("double")
            .attr("__truediv__")(size1.attr("cast")("double"))
            .attr("__sub__")(c2.attr("cast")("double").attr("__truediv__")(size2.attr("cast")("double")));
    nb::object found = parts.attr("select")(f.attr("col")("f"), lattice.attr("alias")("k"), fraction.attr("alias")("d"))
                           .attr("groupBy")("f")
                           .attr("agg")(f.attr("max")("k"), f.attr("min")("k"), f.attr("max")("d"), f.attr("min")("d"));
    for (nb::handle row : found.attr("collect")()) {
      inner[nb::cast<std::size_t>(row[nb::int_(0)])] = collected_extremes(row);
    }
  }
  for (std::size_t at = 0; at < kept.size(); ++at) {
    const core::measures::KsNarrowing& n = plan.narrowed[at];
    const KsResult result = ks_result(n.n1, n.n2, calculation_handlers::merged_ks_extremes(n, inner[at]));
    const KsFeature& feature = *kept[at];
    store.put_ks(feature.base_values, feature.comparison_values, result.statistic, result.p_value);
  }
  if (!in_ranges.empty()) keep_ks_tests_in_ranges(store, base, comparison, in_ranges);
}

}  // namespace pellar::spark::calculation_handlers::py
