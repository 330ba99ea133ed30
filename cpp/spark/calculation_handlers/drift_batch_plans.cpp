#include "spark/calculation_handlers/drift_batch_plans.hpp"

#include <utility>

#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;

Expr drift_sample_statistics_plan(const std::vector<DriftColumn>& columns, std::size_t frame,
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
  if (!hashed.empty()) {
    std::vector<Expr> cells;
    for (const std::string& name : hashed) cells.push_back(plans::col(name));
    values.push_back(call("xxhash64", std::move(cells)).cast("decimal(38,0)").alias("h"));
    aggregates.push_back(call("sum", {field("h")}));
  }
  return plans::input_frame(frame).select(std::move(values)).agg(std::move(aggregates));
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

DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features) {
  DriftSampleCounts out;
  out.rows = cell_at(row, 2 * features).as_int();
  for (std::size_t i = 0; i < features; ++i) out.present.push_back(cell_at(row, 2 * features + 1 + i).as_int());
  return out;
}

std::map<std::string, std::vector<std::size_t>> by_type(const std::vector<std::string>& types) {
  std::map<std::string, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < types.size(); ++i) out[types[i]].push_back(i);
  return out;
}

Expr category_counts_plan(const std::vector<DriftColumn>& columns, const std::vector<std::size_t>& members,
                          std::size_t frame) {
  // Missing cells (NaN read as null) are one category, as the handler counts them.
  std::vector<Expr> values;
  for (const std::size_t i : members) values.push_back(columns[i].present_on(frame));
  return plans::input_frame(frame)
      .select({plans::stacked(values, "value").alias("e")})
      .select({field("e.f").alias("f"), field("e.value").alias("value")})
      .group_by({field("f"), field("value")})
      .count();
}

}  // namespace pellar::spark::calculation_handlers
