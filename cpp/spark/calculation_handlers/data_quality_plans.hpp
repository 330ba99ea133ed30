#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The data-quality scans over a Spark frame: one aggregate counts, per tested column, its
// missing cells (and its zeros for sparsity), or two aggregates count its z-score outliers.
// Plans read the edge's input frame 0; columns are given by name and Spark type name.

struct TypedColumn {
  std::string name;
  std::string type;
};

/// count(1), then per column the missing cells (or, with `zeros`, the missing cells and the
/// numbers equal to 0 or false).
plans::Expr missing_cells_plan(const std::vector<TypedColumn>& columns, bool zeros);

/// Per column, its share of missing cells among the rows (NaN without rows).
std::vector<double> missing_fractions(const plans::Row& row, std::size_t columns);

/// The share of marked cells among all tested cells.
double sparsity_from(const plans::Row& row, std::size_t columns);

/// count, mean and population deviation of each column's present values.
plans::Expr moments_plan(const std::vector<TypedColumn>& columns);

/// The second aggregate: per column with a positive deviation, the values whose z-score passes
/// the limit for `threshold` and its present values; nothing when no column is measured.
struct OutlierCounting {
  std::optional<plans::Expr> plan;
  std::vector<bool> measured;
};
OutlierCounting outliers_plan(const std::vector<TypedColumn>& columns, const plans::Row& moments, double threshold);

/// Per column, its outliers (0 for a column not measured).
std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::optional<plans::Row>& row);

}  // namespace pellar::spark::calculation_handlers
