#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datasets/condition.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// A feature's cells as Spark computes them for a row: the constants of the feature's clauses held
// as one array, a row's cell counted or looked up against it, and the cells each clause holds on
// (see side_cell_plans.hpp for the layout these serve).

/// The lambda variable of a threshold in a cell's count; a column of that name is left to the
/// conditions' own form.
inline constexpr const char* kCellBound = "pellar_bound";

/// A clause of one column against one constant.
struct CellClause {
  std::string column;
  core::datasets::CompareOp op = core::datasets::CompareOp::kEq;
  core::datasets::Literal value;
};

/// One split feature of the nodes: its column, whether it is cut at thresholds, and its values
/// (thresholds in non-decreasing order, or distinct values) with the array type Spark reads them
/// as.
struct CellFeature {
  std::string name;
  std::string type;
  bool ordered = false;
  std::vector<core::datasets::Literal> values;
  /// "bigint", "double" (a decimal cut at real thresholds too), "string", "boolean", or "instant"
  /// (texts Spark reads as the column's instants).
  std::string array_type;
  /// The feature's cells, -1 to the last.
  std::int64_t last_cell() const { return static_cast<std::int64_t>(values.size()); }
};

/// The array type a feature's constants are read as for a column of Spark type `type` cut at
/// thresholds (`ordered`) or split by values; empty where the clauses on such a column are not
/// reproduced exactly by the cells.
std::string cell_array_type(const std::string& type, bool ordered, const std::vector<core::datasets::Literal>& values);

/// Whether `a` comes before `b` as constants of `array_type`.
bool cell_before(const core::datasets::Literal& a, const core::datasets::Literal& b, const std::string& array_type);

/// The position of `value` among the feature's values, -1 where it is none of them.
std::int64_t cell_position(const CellFeature& feature, const core::datasets::Literal& value);

/// The cells, in increasing order, that a clause on the feature holds on.
std::vector<std::int64_t> clause_cells(const CellFeature& feature, const CellClause& clause);

/// A row's cell of the feature: for a feature cut at thresholds, how many of its thresholds lie
/// below the row's value; for one split by values, the value's position among them plus one (0
/// for none of them); -1 for a missing value.
plans::Expr cell_of(const CellFeature& feature);

}  // namespace pellar::spark::calculation_handlers
