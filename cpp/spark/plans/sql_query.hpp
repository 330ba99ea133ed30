#pragma once

#include <optional>
#include <string>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// A frame plan as one Spark SQL query. Realized step by step, each DataFrame call of a plan is
// a round trip to the JVM and an analysis of its own; the same plan written as one query is
// parsed and analysed once. The input frames stand in the text as `{f0}`, `{f1}` ..., to be
// bound as views when the query is run (braces of the text itself are doubled, as Python's
// string formatting reads them).

/// `plan` as one query whose result holds the same rows and columns in the same order (the
/// columns' names may differ where the plan leaves them to Spark); none when a step or column
/// has no spelling here that is surely the same, and the caller realizes the plan step by step.
/// Steps written: select, filter, group-by with aggregates, union by name of two queries whose
/// columns carry the same names in the same order, and coalesce.
std::optional<std::string> sql_query(const Expr& plan);

}  // namespace pellar::spark::plans
