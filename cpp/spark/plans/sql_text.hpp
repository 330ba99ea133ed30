#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// A Column expression as Spark SQL text. Building a Column node by node costs several round
// trips to the JVM per node, and a plan's columns run to thousands of nodes; the same
// expression written as text is handed over in one call and parsed by Spark into the same
// expression: the same operators, functions, literals of the same types, the same names.

/// `expr` as the text Spark parses into the Column that building it node by node gives; none
/// when a node has no spelling here that is surely the same (a window, an alias inside a Column,
/// a function outside the known few, a plain text where a function takes a column name, a
/// number Spark's parser cannot read back exactly), and the caller builds that node itself.
std::optional<std::string> sql_text(const Expr& expr);

/// The same for an item of a select, which may carry its alias (`... AS \`name\``).
std::optional<std::string> named_sql_text(const Expr& expr);

/// The items of a whole frame's aggregate as the texts of a select, which Spark reads as the
/// same aggregate when an item aggregates: one call with the texts instead of one Column an
/// item. None when an item has no text or none aggregates (a select of plain values keeps a
/// row per row).
std::optional<std::vector<std::string>> aggregate_select_texts(std::span<const Expr> items);

}  // namespace pellar::spark::plans
