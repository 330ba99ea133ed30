#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans::py {

// The edge between the plug-in's plain plans and PySpark: a plan node becomes the Column,
// window or DataFrame it describes, and collected rows become plain cells.

/// The Python value of a constant.
nb::object scalar_object(const Scalar& value);

/// The PySpark object that `expr` describes, its input frames taken from `frames`.
nb::object realize(const Expr& expr, std::span<const nb::handle> frames = {});

/// A collected row (a `Row`, tuple or list) as cells: None, booleans, whole numbers, floats,
/// texts and lists as they are, any other number (a decimal) as a double, anything else as
/// its text.
Row row_cells(nb::handle row);

/// The rows of `collect()` as cells.
std::vector<Row> rows_cells(nb::handle rows);

/// The row of `first()` as cells; nothing for None (a frame without rows).
std::optional<Row> first_cells(nb::handle row);

/// Every column of a pyarrow table (`DataFrame.toArrow()`: a frame collected as Arrow batches,
/// with no Python object a cell), whose cells are whole numbers none of them missing.
std::vector<std::vector<std::int64_t>> long_columns(nb::handle table);

/// Column `at` of a pyarrow table whose cells are numbers none of them missing, as whole
/// numbers or as doubles.
std::vector<std::int64_t> long_column(nb::handle table, std::size_t at);
std::vector<double> double_column(nb::handle table, std::size_t at);

}  // namespace pellar::spark::plans::py
