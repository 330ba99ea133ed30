#include "spark/calculation_handlers/data_quality_plans.hpp"

#include "core/datasets/column_statistics.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::lit_int;

namespace {

Expr counted(const Expr& test) { return call("count", {plans::when(test, lit_int(1))}); }

// A cell that is a number equal to 0 or false; nothing for a column of another type.
std::optional<Expr> zero_cell(const TypedColumn& column) {
  if (plans::is_numeric_type(column.type)) return col(column.name).eq(lit_int(0));
  if (column.type == "boolean") return col(column.name).eq(plans::lit_bool(false));
  return std::nullopt;
}

Expr present_double(const TypedColumn& column) {
  return plans::when(plans::present_cell(column.name, column.type), col(column.name).cast("double"));
}

}  // namespace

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

Expr moments_plan(const std::vector<TypedColumn>& columns) {
  std::vector<Expr> moments;
  for (const TypedColumn& column : columns) {
    const Expr value = present_double(column);
    moments.push_back(call("count", {value}));
    moments.push_back(call("avg", {value}));
    moments.push_back(call("stddev_pop", {value}));
  }
  return plans::input_frame(0).agg(std::move(moments));
}

OutlierCounting outliers_plan(const std::vector<TypedColumn>& columns, const plans::Row& moments, double threshold) {
  OutlierCounting out;
  out.measured.assign(columns.size(), false);
  std::vector<Expr> beyond;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::int64_t present = cell_at(moments, 3 * i).as_int();
    const double mean = cell_at(moments, 3 * i + 1).as_double();
    const double deviation = cell_at(moments, 3 * i + 2).as_double();
    if (!(deviation > 0.0)) continue;
    const double limit = core::datasets::outlier_z_limit(threshold, present, columns.size());
    const Expr z = call("abs", {(present_double(columns[i]) - plans::lit_double(mean)) / plans::lit_double(deviation)});
    beyond.push_back(counted(z.gt(plans::lit_double(limit))));
    out.measured[i] = true;
  }
  if (!beyond.empty()) out.plan = plans::input_frame(0).agg(std::move(beyond));
  return out;
}

std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::optional<plans::Row>& row) {
  std::vector<std::int64_t> out(counting.measured.size(), 0);
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!counting.measured[i]) continue;
    out[i] = row ? cell_at(*row, next).as_int() : 0;
    ++next;
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
