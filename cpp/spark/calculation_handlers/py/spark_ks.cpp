#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/measures/ks_exact.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/spark_calculations.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

namespace {

// The two samples' present values in one frame (v, c1, c2): a row of the first sample
// counts 1 in c1, of the second 1 in c2. Each sample's values are renamed alike before the
// union, so that two samples of one source never meet in an ambiguous join.
nb::object tagged_union(nb::handle df1, nb::handle df2, nb::handle name) {
  nb::module_ f = functions();
  auto tagged = [&](nb::handle frame, int side) {
    nb::object values =
        present_values(frame, name).attr("select")(column_of(name).attr("cast")("double").attr("alias")("v"));
    nb::object one = lit(nb::int_(1)).attr("cast")("long");
    nb::object zero = lit(nb::int_(0)).attr("cast")("long");
    return values.attr("select")(f.attr("col")("v"), (side == 1 ? one : zero).attr("alias")("c1"),
                                 (side == 2 ? one : zero).attr("alias")("c2"));
  };
  return tagged(df1, 1).attr("unionByName")(tagged(df2, 2));
}

// A Column holding, for each row, the value of `values` at its range `range` (0-based).
nb::object per_range(nb::handle range, const std::vector<std::int64_t>& values) {
  nb::module_ f = functions();
  nb::list items;
  for (std::int64_t value : values) items.append(lit(nb::int_(value)).attr("cast")("long"));
  return f.attr("element_at")(f.attr("array")(*items), range.attr("__add__")(lit(nb::int_(1))));
}

}  // namespace

int range_count(nb::handle frame) {
  nb::object conf = frame.attr("sparkSession").attr("conf");
  const int parts = nb::cast<int>(nb::int_(conf.attr("get")("spark.sql.shuffle.partitions")));
  return parts < 1 ? 1 : parts;
}

nb::object range_of(nb::handle v, const std::vector<double>& bounds, std::size_t lo, std::size_t hi) {
  if (lo == hi) return lit(nb::int_(static_cast<std::int64_t>(lo)));
  const std::size_t mid = lo + (hi - lo) / 2;
  return functions()
      .attr("when")(v.attr("__lt__")(double_lit(bounds[mid])), range_of(v, bounds, lo, mid))
      .attr("otherwise")(range_of(v, bounds, mid + 1, hi));
}

KsResult ks_result(std::int64_t n1, std::int64_t n2, nb::handle row) {
  const std::int64_t h = core::measures::ks_lattice_distance(nb::cast<std::int64_t>(row[nb::int_(0)]),
                                                             nb::cast<std::int64_t>(row[nb::int_(1)]), n1, n2);
  const double d = core::measures::ks_reported_statistic(n1, n2, h, value_or_nan(row[nb::int_(2)]),
                                                         value_or_nan(row[nb::int_(3)]));
  const double en = std::sqrt(static_cast<double>(n1) * static_cast<double>(n2) / static_cast<double>(n1 + n2));
  nb::object sf = common::py::cached_module("scipy.stats").attr("kstwobign").attr("sf");
  return {d, nb::cast<double>(sf(((en + 0.12) + 0.11 / en) * d))};
}

nb::tuple spark_ks_2samp(nb::handle df1, nb::handle df2) {
  if (const datasets::py::KeptAggregates* kept = datasets::py::kept_aggregates()) {
    if (auto found = kept->ks(df1, df2)) return nb::make_tuple(found->first, found->second);
    }
  nb::module_ f = functions();
  nb::object name = first_column_name(df1);
  nb::object both = tagged_union(df1, df2, name);
  nb::object v = f.attr("col")("v");

  // One aggregate: both sizes and the cut points of equally filled value ranges.
  const int parts = range_count(df1);
  nb::list fractions;
  for (int i = 1; i < parts; ++i) fractions.append(static_cast<double>(i) / parts);
  nb::list sizes;
  sizes.append(f.attr("sum")("c1"));
  sizes.append(f.attr("sum")("c2"));
  if (parts > 1) sizes.append(f.attr("percentile_approx")(v, fractions));
  nb::object summary = both.attr("agg")(*sizes).attr("first")();
  const std::int64_t n1 = summary[nb::int_(0)].is_none() ? 0 : nb::cast<std::int64_t>(summary[nb::int_(0)]);
  const std::int64_t n2 = summary[nb::int_(1)].is_none() ? 0 : nb::cast<std::int64_t>(summary[nb::int_(1)]);
  if (n1 == 0 || n2 == 0) throw common::InvalidArgument("Data passed to ks_2samp must not be empty");
  std::vector<double> bounds;
  if (parts > 1) {
    for (nb::handle cut : summary[nb::int_(2)]) {
      const double value = value_or_nan(cut);
      if (!std::isnan(value) && (bounds.empty() || value > bounds.back())) bounds.push_back(value);
    }
  }

  // The running counts of each sample, range by range: every range is counted on its own
  // (in parallel), the totals of the ranges below it come back as one row per range and are
  // added as offsets, so the counts are those of one ordered pass over all values.
  const std::size_t ranges = bounds.size() + 1;
  nb::object range = range_of(v, bounds, 0, bounds.size());
  nb::object ranged = both.attr("withColumn")("r", range);
  std::vector<std::int64_t> below1(ranges, 0), below2(ranges, 0);
  if (ranges > 1) {
    std::vector<std::int64_t> total1(ranges, 0), total2(ranges, 0);
    nb::object totals = ranged.attr("groupBy")("r").attr("agg")(f.attr("sum")("c1"), f.attr("sum")("c2"));
    for (nb::handle row : totals.attr("collect")()) {
      const auto r = nb::cast<std::size_t>(row[nb::int_(0)]);
      total1[r] = nb::cast<std::int64_t>(row[nb::int_(1)]);
      total2[r] = nb::cast<std::int64_t>(row[nb::int_(2)]);
    }
    std::exclusive_scan(total1.begin(), total1.end(), below1.begin(), std::int64_t{0});
    std::exclusive_scan(total2.begin(), total2.end(), below2.begin(), std::int64_t{0});
  }
  nb::object counted = ranged.attr("groupBy")("r", "v").attr("agg")(f.attr("sum")("c1").attr("alias")("c1"),
                                                                   f.attr("sum")("c2").attr("alias")("c2"));
  nb::object window = common::py::import_module("pyspark.sql.window").attr("Window");
  nb::object running = window.attr("partitionBy")("r").attr("orderBy")("v").attr("rowsBetween")(
      window.attr("unboundedPreceding"), window.attr("currentRow"));
  nb::object r = f.attr("col")("r");
  nb::object c1 = f.attr("sum")("c1").attr("over")(running).attr("__add__")(per_range(r, below1));
  nb::object c2 = f.attr("sum")("c2").attr("over")(running).attr("__add__")(per_range(r, below2));
  // Per distinct value, both differences of the empirical distribution functions: in
  // integers (c1 * n2 - c2 * n1) and in doubles (c1 / n1 - c2 / n2), so that the statistic
  // is the one the in-memory test reports, to the bit.
  nb::object lattice = c1.attr("__mul__")(lit(nb::int_(n2))).attr("__sub__")(c2.attr("__mul__")(lit(nb::int_(n1))));
  nb::object fraction = c1.attr("cast")("double").attr("__truediv__")(double_lit(static_cast<double>(n1))).attr(
      "__sub__")(c2.attr("cast")("double").attr("__truediv__")(double_lit(static_cast<double>(n2))));
  nb::object row = counted.attr("select")(lattice.attr("alias")("k"), fraction.attr("alias")("d"))
                       .attr("agg")(f.attr("max")("k"), f.attr("min")("k"), f.attr("max")("d"), f.attr("min")("d"))
                       .attr("first")();
  const KsResult result = ks_result(n1, n2, row);
  return nb::make_tuple(result.statistic, result.p_value);
}

}  // namespace pellar::spark::calculation_handlers::py
