#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "spark/calculation_handlers/ks_side_plans.hpp"
#include "spark/calculation_handlers/side_cell_plans.hpp"

namespace pellar::spark::calculation_handlers {

// The other questions a drift tree asks of a node's sides, in cells of their features (see
// side_cell_plans.hpp): a categorical score feature's rows per value, and the rows per value a
// Kolmogorov-Smirnov test reads. Each (dataset, feature, cell) is counted once per value; a
// side's counts are the sums over its cells, handed on in the form the conditions' own plans
// give them.

/// For a categorical score feature: rows (k, value, feature, cell, rows) of each (dataset,
/// feature, cell) per score value, in Spark's ascending order of (k, value), nulls first.
plans::Expr cell_categories_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                                 std::size_t datasets);

/// Those rows as `node_categories_plan` rows (k, value, side, rows), in the same order: each
/// side's rows of a value summed over its cells.
std::vector<plans::Row> side_category_rows(const CellLayout& layout, std::span<const plans::Row> rows);

/// For the Kolmogorov-Smirnov test: rows (k, feature, cell, missing, value, rows) of each
/// (dataset, feature, cell) per (missing, value) key, as `node_values_plan` keys a side's rows.
plans::Expr cell_values_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                             std::size_t datasets);

/// The columns of a `cell_values_plan` job.
struct CellValueRows {
  std::vector<std::int64_t> dataset, feature, cell, missing;
  std::vector<double> values;
  std::vector<std::int64_t> rows;
};

/// Those rows as `node_values_plan` rows: each (dataset, feature, cell) key's rows once for
/// every side holding the cell.
NodeValueRows side_value_rows(const CellLayout& layout, const CellValueRows& rows);

}  // namespace pellar::spark::calculation_handlers
