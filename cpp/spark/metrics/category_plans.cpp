#include "spark/metrics/category_plans.hpp"

#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::metrics {

using plans::col;
using plans::Expr;

namespace {

// Both sides' values are renamed alike, so that the join compares them whatever each
// sample calls its column.
constexpr const char* kValue = "category";

Expr categories_of(std::size_t frame, const CategoryColumn& column) {
  return plans::input_frame(frame)
      .filter(plans::present_cell(column.name, column.type))
      .select({col(column.name).alias(kValue)})
      .distinct();
}

}  // namespace

Expr absent_categories_plan(const CategoryColumn& base, const CategoryColumn& comparison) {
  return categories_of(1, comparison)
      .join(categories_of(0, base), {kValue}, "left_anti")
      .agg({plans::call("count", {plans::lit_int(1)})});
}

std::int64_t absent_categories_from(const plans::Row& row) { return plans::cell_at(row, 0).as_int(); }

}  // namespace pellar::spark::metrics
