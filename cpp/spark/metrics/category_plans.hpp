#pragma once

#include <cstdint>
#include <string>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::metrics {

// The categorical-data metrics of two Spark samples, as plans over the base sample (input
// frame 0) and the comparison sample (input frame 1), each read by its column's name and
// Spark type.

/// One sample's column as it is compared.
struct CategoryColumn {
  std::string name;
  std::string type;
};

/// One row holding how many distinct values of the comparison column the base column lacks.
/// A missing cell (null, or NaN in a floating column) is no category, on either side.
plans::Expr absent_categories_plan(const CategoryColumn& base, const CategoryColumn& comparison);

/// The count read from the plan's row (0 when the comparison holds no category at all).
std::int64_t absent_categories_from(const plans::Row& row);

}  // namespace pellar::spark::metrics
