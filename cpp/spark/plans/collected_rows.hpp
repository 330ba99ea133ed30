#pragma once

#include <cstddef>
#include <vector>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// The rows a Spark job brings back, as plain values: the plans read their answers from these,
// so that the arithmetic on collected numbers is tested without a session.

/// One value of a collected row.
using Cell = Scalar;
using Row = std::vector<Cell>;

/// The cell `at` of `row`, or nothing past its end.
const Cell& cell_at(const Row& row, std::size_t at);

}  // namespace pellar::spark::plans
