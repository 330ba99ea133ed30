#include "spark/datasets/histogram_plans.hpp"

#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::datasets {

using plans::call;
using plans::col;
using plans::Expr;

namespace {

constexpr double kWholeFrom = 9007199254740992.0;  // 2^53

}  // namespace

Expr present_values_of(const std::string& name, const std::string& type) {
  return plans::input_frame(0).select({col(name)}).filter(plans::present_cell(name, type));
}

Expr counts_by_frequency_plan(const std::string& name, const std::string& type) {
  // The counted values in one partition are sorted where they lie: a sort across partitions
  // would sample them in a job of its own first. Equal counts come in value order.
  return present_values_of(name, type)
      .group_by({col(name)})
      .count()
      .coalesce(1)
      .order_by({plans::field("count").desc(), col(name)});
}

Expr counts_by_value_plan(const std::string& name, const std::string& type) {
  return present_values_of(name, type).group_by({col(name)}).count().order_by({col(name)});
}

Expr counts_by_appearance_plan(const std::string& name, const std::string& type) {
  return plans::input_frame(0)
      .select({col(name), call("monotonically_increasing_id", {}).alias("at")})
      .filter(plans::present_cell(name, type))
      .group_by({col(name)})
      .agg({call("count", {plans::lit_int(1)}), call("min", {plans::field("at")})});
}

Expr right_closed_counts_plan(const std::string& name, const std::string& type, std::span<const double> edges) {
  // (e_i, e_i+1] of v is [-e_i+1, -e_i) of -v: the bucket of -v among the mirrored edges, whose
  // last bucket, closed, is the first one here; the bucket is turned back by the driver.
  std::vector<double> mirrored(edges.rbegin(), edges.rend());
  for (double& edge : mirrored) edge = -edge;
  const Expr negated = plans::lit_double(0.0) - col(name).cast("double");
  return present_values_of(name, type)
      .select({plans::bucket_expr(negated, mirrored).alias("b")})
      .group_by({plans::field("b")})
      .count();
}

Expr extremes_and_fractions_plan(const std::vector<NamedColumn>& columns) {
  std::vector<Expr> cells;
  for (const NamedColumn& column : columns) {
    // Missing cells and infinities are null here, which every aggregate skips: the chart's
    // bounds are those of the finite values. Every double of 2^53 or more in size is whole,
    // and its floor (a long) may overflow.
    const Expr values = plans::finite_column(column.name, column.type);
    const Expr fraction =
        plans::when(call("abs", {values}).lt(plans::lit_double(kWholeFrom)), values.ne(call("floor", {values})))
            .cast("int");
    cells.push_back(call("min", {values}));
    cells.push_back(call("max", {values}));
    cells.push_back(call("coalesce", {call("max", {fraction}), plans::lit_int(0)}));
  }
  return plans::input_frame(0).agg(std::move(cells));
}

bool whole_values(const plans::Row& row) {
  return plans::cell_at(row, 2).as_int() == 0 && !plans::cell_at(row, 0).is_null();
}

Expr encoded_counts_plan(const std::string& name, const std::string& type) {
  // Two more for the infinities, which are no values of their own.
  return counts_by_value_plan(name, type).limit(kMostEncodedValues + 3);
}

bool few_distinct(std::size_t found) { return static_cast<std::int64_t>(found) <= kMostEncodedValues; }

}  // namespace pellar::spark::datasets
