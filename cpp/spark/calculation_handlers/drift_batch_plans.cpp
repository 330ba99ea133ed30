#include "spark/calculation_handlers/drift_batch_plans.hpp"

#include <utility>

#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;

Expr drift_statistics_plan(const std::vector<DriftColumn>& columns, std::size_t frame) {
  std::vector<Expr> aggregates;
  for (const DriftColumn& column : columns) {
    aggregates.push_back(call("min", {column.present_on(frame)}));
    aggregates.push_back(call("max", {column.present_on(frame)}));
  }
  aggregates.push_back(call("count", {plans::lit_int(1)}));
  for (const DriftColumn& column : columns) aggregates.push_back(call("count", {column.present_on(frame)}));
  return plans::input_frame(frame).agg(std::move(aggregates));
}

DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features) {
  DriftSampleCounts out;
  out.rows = cell_at(row, 2 * features).as_int();
  for (std::size_t i = 0; i < features; ++i) out.present.push_back(cell_at(row, 2 * features + 1 + i).as_int());
  return out;
}

Expr drift_deviations_plan(const std::vector<DriftColumn>& columns) {
  std::vector<Expr> names;
  for (const DriftColumn& column : columns) names.push_back(plans::col(column.name));
  const Expr both = plans::input_frame(0).select(names).union_all(plans::input_frame(1).select(names));
  std::vector<Expr> deviations;
  for (const DriftColumn& column : columns) {
    // The union holds a floating column where either side does.
    const bool floating = plans::is_floating_type(column.base_type) || plans::is_floating_type(column.comparison_type);
    deviations.push_back(call("stddev", {plans::present_column(column.name, floating ? "double" : "")}));
  }
  return both.agg(std::move(deviations));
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
      .count()
      .order_by({field("f"), field("value")});
}

}  // namespace pellar::spark::calculation_handlers
