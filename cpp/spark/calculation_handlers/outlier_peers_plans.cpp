#include "spark/calculation_handlers/outlier_peers_plans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "spark/calculation_handlers/outlier_bin_judgement.hpp"
#include "spark/calculation_handlers/rank_bins.hpp"
#include "spark/plans/bucket_exprs.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;

namespace {

// The cells of a row of the third job, in its order.
enum LevelCell : std::size_t {
  kLevelColumn,
  kLevelRowsEach,
  kLevelBin,
  kLevelValues,
  kLevelOthers,
  kLevelShifted,
  kLevelSquares,
  kLevelNotZeroOne,
  kLevelNotWhole,
  kLevelLowest,
  kLevelHighest,
  kLevelHeavy,
};

// The judged columns' values stacked, one row per column and present cell, the column's place
// among the judged in `f`; from `rows` alone where given, a test of the frame's fields.
Expr stacked_values(const Expr& frame, const std::vector<Expr>& values,
                    const std::optional<Expr>& rows = std::nullopt) {
  return (rows ? frame.filter(*rows) : frame)
      .select({plans::stacked(values, "v").alias("e")})
      .select({field("e.f").alias("f"), field("e.v").alias("v")})
      .filter(field("v").is_not_null());
}

// At most `kRowRanges` ranges per column that hold its `lows` to `highs`, the closest ones joined:
// the test of the raw rows before they are stacked, which the stacked values' exact test follows.
constexpr std::size_t kRowRanges = 4;

// Whether one of the tests `[from, to)` (at least one) holds, as a balanced tree: the text Spark
// parses nests as deep as the logarithm of their number.
Expr any_of(const std::vector<Expr>& tests, std::size_t from, std::size_t to) {
  if (to - from == 1) return tests[from];
  const std::size_t mid = from + (to - from) / 2;
  return any_of(tests, from, mid) || any_of(tests, mid, to);
}

std::vector<std::pair<double, double>> fewer_ranges(const std::vector<double>& lows, const std::vector<double>& highs) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t r = 0; r < lows.size(); ++r) out.emplace_back(lows[r], highs[r]);
  while (out.size() > kRowRanges) {
    std::size_t closest = 0;
    for (std::size_t r = 1; r + 1 < out.size(); ++r) {
      if (out[r + 1].first - out[r].second < out[closest + 1].first - out[closest].second) closest = r;
    }
    out[closest].second = std::max(out[closest].second, out[closest + 1].second);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
  }
  return out;
}

// The most stacked values whose ranges the third job finds by one tree for every column.
constexpr std::int64_t kOneTreeValues = 100000;

// Per judged column, a number it was measured with, read by the row's column place `f`.
Expr per_column(const std::vector<double>& numbers) {
  return call("element_at", {plans::double_array(numbers), field("f") + lit_int(1)});
}

ValueBins value_bins(const OutlierCounting& counting, const std::vector<BeyondLimit>& beyond, std::size_t i) {
  return ValueBins(beyond[i].cuts, counting.low[i], counting.high[i]);
}

}  // namespace

Expr binned_values(const Expr& values, const std::vector<ValueBins>& bins, bool one_tree) {
  const Expr f = field("f");
  const Expr v = field("v");
  const Expr r = field("r");
  const auto last = static_cast<std::int64_t>(kSubBins - 1);
  // The sub-bin of `v` in the range from `start` of sub-bins `width` wide, the same arithmetic on
  // the same numbers as `ValueBins::bin_of`; a range of one value (no width) is one bin.
  const auto with_step = [&](const Expr& ranged, const Expr& start, const Expr& width, const Expr& usable) {
    const Expr step =
        call("coalesce",
             {call("least", {call("greatest", {call("floor", {(v - start) / plans::when(usable, width)}), lit_int(0)}),
                             lit_int(last)}),
              lit_int(0)});
    return ranged.select({f, v, (r * lit_int(static_cast<std::int64_t>(kSubBins)) + step).alias("b")});
  };
  if (one_tree) {
    // One tree for every column, each bound read from one list of every column's cuts; the same
    // list gives the range's start and end (the column's least and largest values at the outer
    // ranges), so that a range's numbers are written once, as its cuts.
    std::vector<std::span<const double>> cuts;
    std::vector<double> lows;
    std::vector<double> highs;
    std::vector<std::int64_t> counts;
    for (const ValueBins& column : bins) {
      cuts.emplace_back(column.cuts);
      lows.push_back(column.starts.front());
      highs.push_back(column.ends.back());
      counts.push_back(static_cast<std::int64_t>(column.cuts.size()));
    }
    const plans::GroupedBounds grouped = plans::grouped_bounds(cuts);
    const Expr ranged = plans::with_grouped_range(values, f, v, grouped, {f, v}, "r", true);
    const Expr low = per_column(lows);
    const Expr high = per_column(highs);
    Expr start = low;
    Expr end = high;
    if (grouped.width > 0) {
      const Expr bounds = field(plans::kGroupedBounds);
      const Expr offset = field(plans::kGroupedOffset);
      // The cut below range r is the column's r-th, the cut above it the (r + 1)-th: read only
      // where the range has one.
      start = plans::when(r.eq(lit_int(0)), low).otherwise(call("element_at", {bounds, offset + r}));
      end = plans::when(r.eq(call("element_at", {plans::long_array(counts), f + lit_int(1)})), high)
                .otherwise(call("element_at", {bounds, offset + r + lit_int(1)}));
    }
    const Expr width = (end - start) / plans::lit_double(static_cast<double>(kSubBins));
    // As `ValueBins`: a width that is not a finite positive number is none.
    const Expr usable =
        width.gt(plans::lit_double(0.0)) && width.le(plans::lit_double(std::numeric_limits<double>::max()));
    return with_step(ranged, start, width, usable);
  }
  // A tree of each column's cuts chosen by the column's place; the ranges' starts and widths of
  // every column read from one list at the column's offset.
  Expr range = plans::range_expr(v, bins.back().cuts);
  for (std::size_t j = bins.size() - 1; j-- > 0;) {
    range =
        plans::when(f.eq(lit_int(static_cast<std::int64_t>(j))), plans::range_expr(v, bins[j].cuts)).otherwise(range);
  }
  const Expr ranged = values.select({f, v, range.alias("r")});
  std::vector<double> starts;
  std::vector<double> widths;
  std::vector<std::int64_t> offsets;
  for (const ValueBins& column : bins) {
    offsets.push_back(static_cast<std::int64_t>(starts.size()) + 1);
    starts.insert(starts.end(), column.starts.begin(), column.starts.end());
    widths.insert(widths.end(), column.widths.begin(), column.widths.end());
  }
  const Expr at = (call("element_at", {plans::long_array(offsets), f + lit_int(1)}) + r).cast("int");
  const Expr start = call("element_at", {plans::double_array(starts), at});
  const Expr width = call("element_at", {plans::double_array(widths), at});
  return with_step(ranged, start, width, width.gt(plans::lit_double(0.0)));
}

PeersJudgement peers_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                          const std::vector<BeyondLimit>& beyond) {
  PeersJudgement out;
  if (!counting.listed) return out;
  std::vector<Expr> values;
  std::vector<double> means;
  std::vector<double> deviations;
  std::vector<double> limits;
  std::vector<std::int64_t> present;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!judged_again(counting, beyond[i], i)) continue;
    out.judged.push_back(i);
    values.push_back(present_double(columns[i]));
    means.push_back(counting.mean[i]);
    deviations.push_back(counting.deviation[i]);
    limits.push_back(counting.limit[i]);
    present.push_back(counting.present[i]);
  }
  if (out.judged.empty()) return out;
  const Expr f = field("f");
  const Expr v = field("v");
  const Expr m = field("m");
  // Each value's bin among its column's cuts, then its rows, once per distinct value. The rows
  // are split by column and bin in the one shuffle: both groupings read that split as it is, and
  // none aggregates the values, nearly all distinct, on the other side of a shuffle.
  std::vector<ValueBins> bins;
  for (std::size_t i : out.judged) bins.push_back(value_bins(counting, beyond, i));
  const Expr b = field("b");
  // One tree for every column is a far shorter text to parse and plan, and costs each value more
  // than a tree of its column's own cuts: it serves a few values.
  std::int64_t stacked = 0;
  for (const std::int64_t rows : present) stacked += rows;
  const Expr held = binned_values(stacked_values(plans::input_frame(0), values), bins, stacked <= kOneTreeValues)
                        .repartition({f, b})
                        .group_by({f, b, v})
                        .agg({call("count", {lit_int(1)}).alias("m")});
  // Each distinct value's distance from its column's mean and whether it lies within the limit,
  // once, in a projection the aggregates read: the columns' numbers are written once each.
  const Expr mean = per_column(means);
  const Expr past = call("abs", {(v - mean) / per_column(deviations)}).gt(per_column(limits));
  const Expr measured = held.select({f, m, b, v, (!past).alias("o"), (v - mean).alias("d")});
  const Expr within = field("o");
  const Expr shifted = field("d");
  const Expr rows = m.cast("double");
  const Expr rows_of_column = call("element_at", {plans::long_array(present), f + lit_int(1)});
  const Expr heavy = m.ge(lit_int(2)) && (m * lit_int(4)).gt(rows_of_column);
  out.plan = measured.group_by({f, m, b}).agg({
      call("count", {lit_int(1)}),
      counted(within),
      call("sum", {rows * shifted}),
      call("sum", {rows * shifted * shifted}),
      counted(!(v.eq(lit_int(0)) || v.eq(lit_int(1)))),
      counted(v.lt(lit_int(0)) || !whole_number(v)),
      call("min", {plans::when(within, v)}),
      call("max", {plans::when(within, v)}),
      call("collect_list", {plans::when(heavy, v)}),
  });
  return out;
}

std::vector<JudgedCounts> judged_counts(const PeersJudgement& judgement, const std::vector<plans::Row>& rows) {
  std::vector<JudgedCounts> out(judgement.judged.size());
  for (const plans::Row& row : rows) {
    const std::int64_t at = cell_at(row, kLevelColumn).as_int(-1);
    if (at < 0 || static_cast<std::size_t>(at) >= out.size()) continue;
    LevelBin level;
    level.rows_each = cell_at(row, kLevelRowsEach).as_int();
    level.bin = static_cast<std::size_t>(cell_at(row, kLevelBin).as_int());
    level.values = cell_at(row, kLevelValues).as_int();
    level.others = cell_at(row, kLevelOthers).as_int();
    level.shifted = cell_at(row, kLevelShifted).as_double();
    level.shifted_squares = cell_at(row, kLevelSquares).as_double();
    level.not_zero_one = cell_at(row, kLevelNotZeroOne).as_int();
    level.not_whole = cell_at(row, kLevelNotWhole).as_int();
    level.lowest_other = cell_at(row, kLevelLowest).as_double();
    level.highest_other = cell_at(row, kLevelHighest).as_double();
    JudgedCounts& counts = out[static_cast<std::size_t>(at)];
    for (const plans::Cell& value : cell_at(row, kLevelHeavy).list())
      counts.heavy.emplace_back(value.as_double(), level.rows_each);
    counts.levels.push_back(level);
  }
  // The sums of the counts do not depend on the order the rows came in.
  for (JudgedCounts& counts : out) {
    std::sort(counts.levels.begin(), counts.levels.end(), [](const LevelBin& a, const LevelBin& b) {
      return a.rows_each != b.rows_each ? a.rows_each < b.rows_each : a.bin < b.bin;
    });
  }
  return out;
}

std::optional<Expr> bin_values_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                                    const std::vector<BeyondLimit>& beyond, const PeersJudgement& judgement,
                                    const std::vector<JudgedCounts>& counts) {
  // Per judged column, the ranges of values read: ascending, apart, by their least and largest values.
  std::vector<std::vector<double>> lows(judgement.judged.size());
  std::vector<std::vector<double>> highs(judgement.judged.size());
  bool any = false;
  for (std::size_t j = 0; j < judgement.judged.size(); ++j) {
    const std::size_t i = judgement.judged[j];
    const BinnedColumn column(counting, beyond[i], i, counts[j]);
    const ValueBins& bins = column.bins();
    std::vector<bool> read(bins.count(), false);
    for (const RankQuery& query : column.queries()) {
      for (std::size_t b : column.bracket(query).bins) read[b] = true;
    }
    // The runs of bins read, each one range of values: bounds that hold every value of the
    // run's bins (and perhaps a few of the bins beside), ranges that meet made one.
    std::vector<std::pair<double, double>> runs;
    for (std::size_t b = 0; b < read.size();) {
      if (!read[b]) {
        ++b;
        continue;
      }
      std::size_t end = b;
      while (end + 1 < read.size() && read[end + 1]) ++end;
      runs.emplace_back(bins.low(b), bins.high(end));
      b = end + 1;
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& [low, high] : runs) {
      if (!lows[j].empty() && low <= highs[j].back()) {
        highs[j].back() = std::max(highs[j].back(), high);
        continue;
      }
      lows[j].push_back(low);
      highs[j].push_back(high);
    }
    any = any || !runs.empty();
  }
  if (!any) return std::nullopt;
  // The judged columns' present values, from the rows with one in a range read of its column.
  std::vector<Expr> present;
  std::vector<Expr> values;
  std::vector<Expr> within;
  for (std::size_t j = 0; j < judgement.judged.size(); ++j) {
    const Expr value = field("p" + std::to_string(j));
    present.push_back(present_double(columns[judgement.judged[j]]).alias("p" + std::to_string(j)));
    values.push_back(value);
    for (const auto& [low, high] : fewer_ranges(lows[j], highs[j])) {
      within.push_back(value.ge(plans::lit_double(low)) && value.le(plans::lit_double(high)));
    }
  }
  std::vector<double> least;
  for (const std::size_t i : judgement.judged) least.push_back(counting.low[i]);
  const Expr stacked =
      stacked_values(plans::input_frame(0).select(std::move(present)), values, any_of(within, 0, within.size()));
  const Expr f = field("f");
  const Expr v = field("v");
  return values_in_ranges(stacked, lows, highs, least).group_by({f, v}).agg({call("count", {lit_int(1)})});
}

Expr values_in_ranges(const Expr& stacked, const std::vector<std::vector<double>>& lows,
                      const std::vector<std::vector<double>>& highs, const std::vector<double>& least) {
  // A stacked value is read where the last range starting at or below it reaches it.
  const Expr f = field("f");
  const Expr v = field("v");
  const Expr k = field("k");
  std::vector<std::span<const double>> starts(lows.begin(), lows.end());
  const plans::GroupedBounds grouped = plans::grouped_bounds(starts);
  // Per column, the end of each range after an end below the column's least value, which a value
  // below every range (k = 0) reads and never reaches: the test reads k once, so that Spark,
  // which writes k's tree into the filter it pushes down, writes it once.
  std::vector<double> ends;
  for (std::size_t j = 0; j < highs.size(); ++j) {
    ends.push_back(least[j] - (std::abs(least[j]) + 1.0));
    ends.insert(ends.end(), highs[j].begin(), highs[j].end());
    ends.insert(ends.end(), grouped.width - highs[j].size(), 0.0);
  }
  const auto width = static_cast<std::int64_t>(grouped.width) + 1;
  const Expr end = call("element_at", {plans::double_array(ends), f * lit_int(width) + k + lit_int(1)});
  return plans::with_grouped_range(stacked, f, v, grouped, {f, v}, "k").filter(v.le(end)).select({f, v});
}

std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::vector<BeyondLimit>& beyond,
                                         const PeersJudgement& judgement, const std::vector<JudgedCounts>& counts,
                                         const std::vector<plans::Row>& rows) {
  std::vector<std::int64_t> out(counting.measured.size(), 0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!counting.measured[i]) continue;
    out[i] = beyond[i].rows;
    // A column whose counts and moments excuse its extremes has none short of where that ends.
    if (counting.listed && beyond[i].rows > 0 && !judged_again(counting, beyond[i], i)) {
      out[i] = rows_past_excuse(beyond[i], counting.mean[i], *measured_excuse_limit(counting, beyond[i], i));
    }
  }
  std::vector<std::vector<std::pair<double, std::int64_t>>> values(judgement.judged.size());
  for (const plans::Row& row : rows) {
    const std::int64_t at = cell_at(row, 0).as_int(-1);
    if (at < 0 || static_cast<std::size_t>(at) >= values.size()) continue;
    values[static_cast<std::size_t>(at)].emplace_back(cell_at(row, 1).as_double(), cell_at(row, 2).as_int());
  }
  for (std::size_t j = 0; j < judgement.judged.size(); ++j) {
    const std::size_t i = judgement.judged[j];
    if (counts[j].levels.empty()) continue;  // no present value: nothing was beyond the limit
    std::sort(values[j].begin(), values[j].end());
    out[i] = BinnedColumn(counting, beyond[i], i, counts[j]).outliers(values[j]);
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
