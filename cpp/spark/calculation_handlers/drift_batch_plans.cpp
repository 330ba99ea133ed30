#include "spark/calculation_handlers/drift_batch_plans.hpp"

#include <utility>

#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;

Expr drift_statistics_plan(const std::vector<DriftColumn>& columns) {
  // Each frame's rows put its present values in its own columns (the other frame's are null,
  // of that frame's type), so that the union changes no type and one read serves both.
  auto own_columns = [&](std::size_t frame) {
    std::vector<Expr> out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      for (std::size_t side = 0; side < 2; ++side) {
        const Expr value =
            side == frame ? columns[i].present_on(side) : plans::null_lit().cast(columns[i].type_on(side));
        out.push_back(value.alias("v" + std::to_string(i) + "_" + std::to_string(side)));
      }
    }
    // The deviation's input, as a double of either frame: a column read as it is, so that each
    // of the deviation's updates does not compute it again.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out.push_back(columns[i].present_on(frame).cast("double").alias("d" + std::to_string(i)));
    }
    out.push_back(plans::lit_int(static_cast<std::int64_t>(frame)).alias("side"));
    return plans::input_frame(frame).select(std::move(out));
  };
  auto value = [](std::size_t i, std::size_t side) {
    return field("v" + std::to_string(i) + "_" + std::to_string(side));
  };
  std::vector<Expr> aggregates;
  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      aggregates.push_back(call("min", {value(i, side)}));
      aggregates.push_back(call("max", {value(i, side)}));
    }
    const Expr on_side = field("side").eq(plans::lit_int(static_cast<std::int64_t>(side)));
    aggregates.push_back(call("count", {plans::when(on_side, plans::lit_int(1))}));
    for (std::size_t i = 0; i < columns.size(); ++i) aggregates.push_back(call("count", {value(i, side)}));
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    aggregates.push_back(call("stddev", {field("d" + std::to_string(i))}));
  }
  return own_columns(0).union_all(own_columns(1)).agg(std::move(aggregates));
}

DriftSampleCounts drift_counts_from(const plans::Row& row, std::size_t features) {
  DriftSampleCounts out;
  out.rows = cell_at(row, 2 * features).as_int();
  for (std::size_t i = 0; i < features; ++i) out.present.push_back(cell_at(row, 2 * features + 1 + i).as_int());
  return out;
}

DriftStatisticsRow drift_statistics_from(const plans::Row& row, std::size_t features) {
  const std::size_t part = 3 * features + 1;
  DriftStatisticsRow out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    plans::Row& into = i < part ? out.first : i < 2 * part ? out.second : out.deviations;
    into.push_back(row[i]);
  }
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
