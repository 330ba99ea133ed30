#include "spark/calculation_handlers/column_aggregates.hpp"

#include <cmath>

#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::Cell;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::lit_int;

plans::Expr summary_plan(const std::string& name, const std::string& type) {
  const Expr value = plans::when(plans::present_cell(name, type), col(name).cast("double"));
  return plans::input_frame(0).agg(
      {call("count", {lit_int(1)}), call("count", {value}), call("min", {value}), call("max", {value})});
}

ColumnSummary summary_from(const plans::Row& row) {
  return {cell_at(row, 0).as_int(), cell_at(row, 1).as_int(), cell_at(row, 2).as_double(), cell_at(row, 3).as_double()};
}

std::optional<plans::Expr> bucket_counts_plan(const std::string& name, std::span<const double> edges) {
  if (edges.size() < 2) return std::nullopt;
  // Rows in no bucket fall in the null group: its present values (those outside the edges)
  // count among the present ones, its missing ones nowhere.
  const Expr value = col(name).cast("double");
  const Expr bucket = plans::bucket_expr(value, edges);
  const Expr present = plans::when(value.is_not_null() && !call("isnan", {value}), lit_int(1));
  return plans::input_frame(0)
      .group_by({bucket.alias("b")})
      .agg({call("count", {lit_int(1)}), call("count", {present})});
}

BucketCounts bucket_counts_from(std::span<const plans::Row> rows, std::span<const double> edges) {
  BucketCounts out;
  if (edges.size() < 2) return out;
  out.counts.assign(edges.size() - 1, 0);
  for (const plans::Row& row : rows) {
    out.present += cell_at(row, 2).as_int();
    const Cell& bucket = cell_at(row, 0);
    if (bucket.is_null()) continue;
    const std::int64_t b = bucket.as_int(-1);
    if (b >= 0 && static_cast<std::size_t>(b) < out.counts.size()) {
      out.counts[static_cast<std::size_t>(b)] = cell_at(row, 1).as_int();
    }
  }
  return out;
}

plans::Expr missing_count_plan(const std::string& name, const std::string& type) {
  return plans::input_frame(0).agg({call("count", {plans::when(plans::missing_cell(name, type), lit_int(1))})});
}

std::int64_t missing_count_from(const std::optional<plans::Row>& row) { return row ? cell_at(*row, 0).as_int() : 0; }

double merged_low(double first, double second) {
  return std::isnan(first) ? second : std::isnan(second) ? first : std::fmin(first, second);
}

double merged_high(double first, double second) {
  return std::isnan(first) ? second : std::isnan(second) ? first : std::fmax(first, second);
}

std::vector<double> shares_of(std::span<const std::int64_t> counts, std::int64_t total) {
  std::vector<double> out;
  if (total <= 0) return out;
  out.reserve(counts.size());
  for (const std::int64_t count : counts) out.push_back(static_cast<double>(count) / static_cast<double>(total));
  return out;
}

}  // namespace pellar::spark::calculation_handlers
