#include "spark/calculation_handlers/data_quality_plans.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/count_tail.hpp"
#include "core/datasets/outlier_few_others.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::field;
using plans::lit_int;

namespace {

// The sample of rows the cuts are read from: about `kCutSample` of them.
constexpr std::int64_t kCutSample = 65536;
constexpr std::int64_t kCutAccuracy = 10000;

// A cell that is a number equal to 0 or false; nothing for a column of another type.
std::optional<Expr> zero_cell(const TypedColumn& column) {
  if (plans::is_numeric_type(column.type)) return col(column.name).eq(lit_int(0));
  if (column.type == "boolean") return col(column.name).eq(plans::lit_bool(false));
  return std::nullopt;
}

}  // namespace

Expr counted(const Expr& test) { return call("count", {plans::when(test, lit_int(1))}); }

Expr present_double(const TypedColumn& column) {
  return plans::when(plans::present_cell(column.name, column.type), col(column.name).cast("double"));
}

Expr whole_number(const Expr& value) {
  return call("pmod", {value, plans::lit_double(1.0)}).eq(plans::lit_double(0.0));
}

Expr missing_cells_plan(const std::vector<TypedColumn>& columns, bool zeros) {
  std::vector<Expr> aggregates{call("count", {lit_int(1)})};
  for (const TypedColumn& column : columns) {
    Expr marked = plans::missing_cell(column.name, column.type);
    if (zeros) {
      if (const std::optional<Expr> zero = zero_cell(column)) marked = marked || *zero;
    }
    aggregates.push_back(counted(marked));
  }
  return plans::input_frame(0).agg(std::move(aggregates));
}

std::vector<double> missing_fractions(const plans::Row& row, std::size_t columns) {
  const auto rows = static_cast<double>(cell_at(row, 0).as_int());
  std::vector<double> out;
  for (std::size_t i = 0; i < columns; ++i) out.push_back(static_cast<double>(cell_at(row, i + 1).as_int()) / rows);
  return out;
}

double sparsity_from(const plans::Row& row, std::size_t columns) {
  std::int64_t marked = 0;
  for (std::size_t i = 0; i < columns; ++i) marked += cell_at(row, i + 1).as_int();
  const double cells = static_cast<double>(cell_at(row, 0).as_int()) * static_cast<double>(columns);
  return static_cast<double>(marked) / cells;
}

namespace {

// The field of the column `i`'s present values in `present_values`.
Expr present_field(std::size_t i) { return field("v" + std::to_string(i)); }

// The frame of the columns' present values as doubles, the column `i`'s as `present_field(i)`,
// for those `chosen`: an aggregate over them writes each column's test of its cells once.
Expr present_values(const std::vector<TypedColumn>& columns, const std::vector<bool>& chosen) {
  std::vector<Expr> values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (chosen[i]) values.push_back(present_double(columns[i]).alias("v" + std::to_string(i)));
  }
  return plans::input_frame(0).select(std::move(values));
}

}  // namespace

Expr moments_plan(const std::vector<TypedColumn>& columns) {
  std::vector<Expr> moments;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Expr value = present_field(i);
    moments.push_back(call("count", {value}));
    moments.push_back(call("avg", {value}));
    moments.push_back(call("stddev_pop", {value}));
    moments.push_back(call("min", {value}));
    moments.push_back(call("max", {value}));
  }
  return present_values(columns, std::vector<bool>(columns.size(), true)).agg(std::move(moments));
}

OutlierCounting outliers_plan(const std::vector<TypedColumn>& columns, const plans::Row& moments, double threshold) {
  OutlierCounting out;
  out.measured.assign(columns.size(), false);
  out.listed = core::datasets::chance_threshold(threshold);
  out.threshold = threshold;
  std::vector<Expr> beyond;
  std::vector<Expr> measures;
  // Even fractions, and finer ones towards each end, where a few values may lie far apart.
  std::vector<plans::Scalar> cut_fractions;
  for (std::size_t k = kTailHalvings; k > 0; --k)
    cut_fractions.push_back(plans::Scalar::real(std::ldexp(1.0, -int(k) - 6)));
  for (std::size_t k = 1; k < kCutRanges; ++k) {
    cut_fractions.push_back(plans::Scalar::real(static_cast<double>(k) / static_cast<double>(kCutRanges)));
  }
  for (std::size_t k = 1; k <= kTailHalvings; ++k)
    cut_fractions.push_back(plans::Scalar::real(1.0 - std::ldexp(1.0, -int(k) - 6)));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t at = kMomentCells * i;
    const std::int64_t present = cell_at(moments, at).as_int();
    const double mean = cell_at(moments, at + 1).as_double();
    const double deviation = cell_at(moments, at + 2).as_double();
    out.low.push_back(cell_at(moments, at + 3).as_double());
    out.high.push_back(cell_at(moments, at + 4).as_double());
    const double limit = core::datasets::outlier_z_limit(threshold, present, columns.size());
    out.present.push_back(present);
    out.mean.push_back(mean);
    out.deviation.push_back(deviation);
    out.limit.push_back(limit);
    if (!(deviation > 0.0)) continue;
    // The z-score grows with a value's distance from the mean, so a column whose smallest and
    // largest values stay within the limit has none beyond it: the same test as the job's, of
    // the same numbers, answers here.
    const auto beyond_the_limit = [&](double value) { return std::abs((value - mean) / deviation) > limit; };
    if (!beyond_the_limit(out.low.back()) && !beyond_the_limit(out.high.back())) continue;
    const Expr value = present_field(i);
    const Expr beyond_test =
        call("abs", {(value - plans::lit_double(mean)) / plans::lit_double(deviation)}).gt(plans::lit_double(limit));
    if (!out.listed) {
      beyond.push_back(counted(beyond_test));
    } else {
      // The test of the limit and the distance from the mean within it, once a row in a
      // projection of their own, which the aggregates read.
      const std::string at = std::to_string(i);
      const Expr past = field("x" + at);
      const Expr shifted = field("d" + at);
      measures.push_back(value);
      measures.push_back(beyond_test.alias("x" + at));
      measures.push_back(plans::when(!past, value - plans::lit_double(mean)).alias("d" + at));
      beyond.push_back(counted(past));
      beyond.push_back(call("collect_list", {plans::when(past, value)}));
      beyond.push_back(counted(!(value.eq(lit_int(0)) || value.eq(lit_int(1)))));
      beyond.push_back(counted(value.lt(lit_int(0)) || !whole_number(value)));
      beyond.push_back(counted(value.eq(lit_int(0))));
      // The moments of the values within the limit, about the column's mean.
      beyond.push_back(call("sum", {shifted}));
      beyond.push_back(call("sum", {shifted * shifted}));
      // A sample by the values' hashes: every row of a value or none, the same on every run.
      const std::int64_t period = std::max<std::int64_t>(1, present / kCutSample);
      const Expr sampled = call("pmod", {call("xxhash64", {value}), lit_int(period)}).eq(lit_int(0));
      beyond.push_back(call("percentile_approx", {plans::when(sampled, value), plans::values(cut_fractions),
                                                  plans::value(plans::Scalar::whole(kCutAccuracy))}));
    }
    out.measured[i] = true;
  }
  if (!beyond.empty()) {
    const Expr values = present_values(columns, out.measured);
    out.plan = (out.listed ? values.select(std::move(measures)) : values).agg(std::move(beyond));
  }
  return out;
}

std::vector<BeyondLimit> beyond_limit(const OutlierCounting& counting, const std::optional<plans::Row>& row) {
  std::vector<BeyondLimit> out(counting.measured.size());
  if (!row) return out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!counting.measured[i]) continue;
    out[i].rows = cell_at(*row, next++).as_int();
    if (!counting.listed) continue;
    std::map<double, std::int64_t> rows_of;
    for (const plans::Cell& value : cell_at(*row, next++).list()) ++rows_of[value.as_double()];
    out[i].held.assign(rows_of.begin(), rows_of.end());
    out[i].not_zero_one = cell_at(*row, next++).as_int();
    out[i].zero_one = out[i].not_zero_one == 0;
    out[i].whole_non_negative = cell_at(*row, next++).as_int() == 0;
    out[i].zero_rows = cell_at(*row, next++).as_int();
    out[i].within_shifted = cell_at(*row, next++).as_double();
    out[i].within_squares = cell_at(*row, next++).as_double();
    for (const plans::Cell& cut : cell_at(*row, next++).list()) {
      if (!std::isnan(cut.as_double())) out[i].cuts.push_back(cut.as_double());
    }
    std::sort(out[i].cuts.begin(), out[i].cuts.end());
    out[i].cuts.erase(std::unique(out[i].cuts.begin(), out[i].cuts.end()), out[i].cuts.end());
  }
  return out;
}

core::datasets::PresentShape measured_shape(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i) {
  core::datasets::PresentShape shape;
  shape.present = counting.present[i];
  shape.distinct = 2;
  shape.zero_one = beyond.zero_one;
  shape.whole_non_negative = beyond.whole_non_negative;
  shape.mean = counting.mean[i];
  const auto n = static_cast<double>(shape.present);
  shape.sample_variance = shape.present > 1 ? counting.deviation[i] * counting.deviation[i] * n / (n - 1.0) : 0.0;
  return shape;
}

std::optional<double> measured_excuse_limit(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i) {
  // Few counts beside zeros are judged by their own law, which the binned pass brings back.
  if (core::datasets::few_counts_beside_zeros(counting.present[i], beyond.zero_rows, counting.low[i], counting.high[i],
                                              beyond.whole_non_negative)) {
    return std::nullopt;
  }
  const core::datasets::PresentShape column = measured_shape(counting, beyond, i);
  core::datasets::PresentShape within;
  within.present = column.present - beyond.rows;
  // One value has no variance, which the counts' law never reads as counts of events.
  within.distinct = 2;
  std::int64_t not_zero_one = beyond.not_zero_one;
  for (const auto& [value, rows] : beyond.held) not_zero_one -= value == 0.0 || value == 1.0 ? 0 : rows;
  within.zero_one = not_zero_one == 0;
  within.whole_non_negative = column.whole_non_negative;
  if (within.present > 0) {
    const auto n = static_cast<double>(within.present);
    within.mean = column.mean + beyond.within_shifted / n;
    within.sample_variance =
        within.present > 1
            ? std::max(0.0, beyond.within_squares - beyond.within_shifted * beyond.within_shifted / n) / (n - 1.0)
            : 0.0;
  }
  return core::datasets::moments_excuse_limit(column, within, core::datasets::chance_beyond(counting.limit[i]));
}

std::int64_t rows_past_excuse(const BeyondLimit& beyond, double mean, double excused_below) {
  std::int64_t rows = 0;
  for (const auto& [value, held] : beyond.held) rows += value > mean && value >= excused_below ? held : 0;
  return rows;
}

bool judged_again(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i) {
  return counting.listed && counting.measured[i] && beyond.rows > 0 && !measured_excuse_limit(counting, beyond, i);
}

}  // namespace pellar::spark::calculation_handlers
