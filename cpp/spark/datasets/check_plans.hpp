#pragma once

#include <string>
#include <vector>

#include "spark/plans/spark_columns.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::datasets {

// The data checks of a Spark dataset (over the edge's input frame 0, the dataset's rows):
// each picks the violating rows and names every row by a record id built from key columns.

/// "k1=%s|k2=%s" over the key columns (a "%" in a name doubled, so that the name is written as
/// it is), formatted with their values; a null text without key columns.
plans::Expr record_id(const std::vector<std::string>& keys);

/// The rows whose `lt` exceeds `gt`: record id as `order_violation_id`, `lt`, `gt`, then `ids`.
plans::Expr ordering_violations_plan(const std::string& gt, const std::string& lt, const std::vector<std::string>& ids,
                                     const std::vector<std::string>& keys);

/// The rows of `kept` that share their values over `subset` with another row (a row missing a
/// compared value is in no group), ordered by the subset, with `duplicate_record_id`.
plans::Expr duplicate_rows_plan(const std::vector<std::string>& kept, const std::vector<std::string>& subset,
                                const plans::ColumnTypes& types, const std::vector<std::string>& keys);

/// The rows of `features` missing `id`, with `missing_record_id`.
plans::Expr missing_ids_plan(const std::vector<std::string>& features, const std::string& id,
                             const std::string& id_type, const std::vector<std::string>& keys);

}  // namespace pellar::spark::datasets
