#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The sides of a drift tree's candidates whose score feature is categorical, over two Spark
// datasets: all sides of a node in one job per dataset, grouping the rows by the score value
// (a missing cell is one category of its own) with one count per side. The shares of a side
// are those the histogram handler's categorical path gives for that side alone.

/// Whether a score column of Spark type `type` is counted by category here: a text, a
/// boolean or a whole or floating number, whose collected values compare as the handler's do.
bool categorical_side_type(const std::string& type);

/// Every dataset's rows at once (`frames[k]` over input frame k), all sides of a node in one
/// query: each row tagged with the sides whose condition holds, then rows (k, value, side, rows)
/// in Spark's ascending order of (k, value), nulls first.
plans::Expr node_categories_plan(std::span<const SideFrame> frames);

/// Whether two collected score values are one grouping key: of one kind and one value (NaN one
/// value).
bool same_category_key(const plans::Cell& first, const plans::Cell& second);

/// Per dataset, one row per score value (null for a missing cell) in that order: the value,
/// then the rows of each of `sides` sides with it.
std::vector<std::vector<plans::Row>> node_category_rows(std::span<const plans::Row> rows, std::size_t datasets,
                                                        std::size_t sides);

/// One side's answer from both datasets' rows (value, then a count per side) in value order,
/// nulls first: its rows, and the shares over all its rows of the base side's categories in
/// value order, then of those only in the comparison side (none for a side without rows). A
/// missing cell is one category; categories are one when Python counts them as one key. The
/// histogram handler's categorical shares are this over rows (value, count) of one side.
SideShares side_category_shares(std::span<const plans::Row> base, std::span<const plans::Row> comparison,
                                std::size_t side);

/// Every side's answer from both datasets' rows of `node_category_rows`: its rows, and the
/// shares over all its rows of the categories of the base side in value order, then of
/// those only in the comparison side.
std::vector<SideShares> categorical_side_shares(std::span<const plans::Row> base,
                                                std::span<const plans::Row> comparison, std::size_t sides);

}  // namespace pellar::spark::calculation_handlers
