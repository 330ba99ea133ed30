#include "spark/calculation_handlers/drift_batch_plans.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;

Expr drift_sample_statistics_plan(const std::vector<DriftColumn>& columns, std::size_t frame, bool moments,
                                  const std::vector<std::string>& hashed) {
  std::vector<Expr> values, aggregates;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = "v" + std::to_string(i);
    values.push_back(columns[i].present_on(frame).alias(name));
    aggregates.push_back(call("min", {field(name)}));
    aggregates.push_back(call("max", {field(name)}));
  }
  aggregates.push_back(call("count", {plans::lit_int(1)}));
  for (std::size_t i = 0; i < columns.size(); ++i)
    aggregates.push_back(call("count", {field("v" + std::to_string(i))}));
  for (std::size_t i = 0; moments && i < columns.size(); ++i) {
    const Expr value = field("v" + std::to_string(i)).cast("double");
    aggregates.push_back(call("sum", {value}));
    aggregates.push_back(call("var_pop", {value}));
  }
  if (!hashed.empty()) {
    std::vector<Expr> cells;
    for (const std::string& name : hashed) cells.push_back(plans::col(name));
    values.push_back(call("xxhash64", std::move(cells)).cast("decimal(38,0)").alias("h"));
    aggregates.push_back(call("sum", {field("h")}));
  }
  return plans::input_frame(frame).select(std::move(values)).agg(std::move(aggregates));
}

bool moments_fit(std::size_t features, bool hashed, std::int64_t max_fields) {
  // A feature's min, max, count, sum (one field each) and population variance (count, mean and
  // squared deviations); the rows' count; the hash's decimal sum (its sum and whether empty).
  const std::size_t fields = 7 * features + 1 + (hashed ? 2 : 0);
  return max_fields >= 0 && fields <= static_cast<std::size_t>(max_fields);
}

Expr drift_deviations_plan(const std::vector<DriftColumn>& columns) {
  // Each deviation reads its input as a column of its own, projected once a row: its generated
  // updates do not compute it again.
  auto own_values = [&](std::size_t frame) {
    std::vector<Expr> out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out.push_back(columns[i].present_on(frame).cast("double").alias("d" + std::to_string(i)));
    }
    return plans::input_frame(frame).select(std::move(out));
  };
  std::vector<Expr> deviations;
  for (std::size_t i = 0; i < columns.size(); ++i)
    deviations.push_back(call("stddev", {field("d" + std::to_string(i))}));
  return own_values(0).union_all(own_values(1)).agg(std::move(deviations));
}

SampleMoments sample_moments_of(const plans::Cell& low, const plans::Cell& present, const plans::Cell& sum,
                                const plans::Cell& variance) {
  // The mean as Spark's `avg` gives it: the same sum over the count.
  const std::int64_t n = present.as_int();
  const double mean = n > 0 ? sum.as_double() / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
  return {n, low.as_double(), mean, variance.as_double()};
}

DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features, bool moments) {
  DriftSampleCounts out;
  out.rows = cell_at(row, 2 * features).as_int();
  for (std::size_t i = 0; i < features; ++i) {
    const plans::Cell& present = cell_at(row, 2 * features + 1 + i);
    out.present.push_back(present.as_int());
    if (!moments) continue;
    out.moments.push_back(sample_moments_of(cell_at(row, 2 * i), present, cell_at(row, 3 * features + 1 + 2 * i),
                                            cell_at(row, 3 * features + 2 + 2 * i)));
  }
  return out;
}

std::optional<double> combined_deviation(const SampleMoments& first, const SampleMoments& second) {
  struct Buffer {
    double n = 0.0, mean = 0.0, m2 = 0.0;
  };
  // Spark's buffer of a frame: its count, mean and sum of squared deviations from the mean.
  auto buffer = [](const SampleMoments& moments) -> std::optional<Buffer> {
    if (moments.present <= 0) return Buffer{};
    if (!std::isfinite(moments.mean) || !std::isfinite(moments.variance)) return std::nullopt;
    const double n = static_cast<double>(moments.present);
    // No spread: every value is the smallest, which is exact where the mean may not be.
    if (moments.variance == 0.0) {
      if (!std::isfinite(moments.low)) return std::nullopt;
      return Buffer{n, moments.low, 0.0};
    }
    return Buffer{n, moments.mean, moments.variance * n};
  };
  const std::optional<Buffer> a = buffer(first), b = buffer(second);
  if (!a || !b) return std::nullopt;
  const double n = a->n + b->n;
  if (n < 2.0) return std::nullopt;
  const double delta = b->mean - a->mean;
  const double delta_n = delta / n;
  const double m2 = a->m2 + b->m2 + delta * delta_n * a->n * b->n;
  const double deviation = std::sqrt(m2 / (n - 1.0));
  if (!std::isfinite(deviation)) return std::nullopt;
  return deviation;
}

std::map<std::string, std::vector<std::size_t>> by_type(const std::vector<std::string>& types) {
  std::map<std::string, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < types.size(); ++i) out[types[i]].push_back(i);
  return out;
}

namespace {

// Frame `frame`'s rows (f, value) of the members, f counted from `first`.
Expr stacked_categories(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members,
                        std::size_t frame, std::int64_t first) {
  // Missing cells (NaN read as null) are one category, as the handler counts them.
  std::vector<Expr> values;
  for (const std::size_t i : members) values.push_back(columns[i].present_on(frame));
  const Expr f = first == 0 ? field("e.f") : field("e.f") + lit_int(first);
  return plans::input_frame(frame)
      .select({plans::stacked(values, "value").alias("e")})
      .select({f.alias("f"), field("e.value").alias("value")});
}

}  // namespace

Expr category_counts_plan(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members,
                          std::size_t frame) {
  return stacked_categories(columns, members, frame, 0).group_by({field("f"), field("value")}).count();
}

Expr category_counts_of_both_plan(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members) {
  const auto offset = static_cast<std::int64_t>(members.size());
  return stacked_categories(columns, members, 0, 0)
      .union_all(stacked_categories(columns, members, 1, offset))
      .group_by({field("f"), field("value")})
      .count();
}

}  // namespace pellar::spark::calculation_handlers
