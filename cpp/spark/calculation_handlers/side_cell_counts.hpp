#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/side_cell_plans.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

// The rows and hits a metric tree's sides ask, in cells of their features (see
// side_cell_plans.hpp): each (slot, cell) of the rows is counted once, by the rate's bits where
// hits are asked, and a side's answer is the sum over its cells. The plans' code does not grow
// with the sides, and it is the same from level to level of a tree.

/// A run of conditions whose nodes share no row, as one layout: the places of its conditions
/// among those asked, in the order of the layout's sides.
struct CellGroup {
  CellLayout layout;
  std::vector<std::size_t> conditions;
};

/// `conditions` (each its node's condition and one clause; the nodes of several trees may share
/// rows) in the runs a first fit gives (the run of the condition before tried first), every
/// condition in one; empty where one of them is outside the cells' form (all are then asked as
/// expressions).
std::vector<CellGroup> cell_groups(std::span<const std::string> conditions, const plans::ColumnTypes& types);

/// The rows of each (slot, cell) of input frame `frame`: rows (q, f, c, v, n), q being `tag`
/// and v 0.
plans::Expr cell_counts_plan(const CellLayout& layout, const plans::ColumnTypes& types, std::size_t frame,
                             std::int64_t tag);

/// The bits of a row a rate counts: a hit, and for a group difference each group it is in.
inline constexpr std::int64_t kPrivilegedBit = 1;
inline constexpr std::int64_t kUnprivilegedBit = 2;
inline constexpr std::int64_t kHitBit = 4;

/// The rows `rule` counts (prediction column `predicted`, label column `target`) of each
/// (slot, cell, bits) of input frame `frame`: rows (q, f, c, v, n), q being `tag` and v the
/// bits, as `condition_hits_plan` reads a row.
plans::Expr cell_hits_plan(const CellLayout& layout, const std::string& predicted, const std::string& target,
                           const plans::ColumnTypes& types, const HitRule& rule, std::size_t frame, std::int64_t tag);

/// Every side's rows from the rows of one `cell_counts_plan` (or of one `cell_hits_plan`, every
/// bit counted), in the order of the layout's sides.
std::vector<std::int64_t> cell_counts_from(const CellLayout& layout, std::span<const plans::Row> rows);

/// Every side's rows and hits from the rows of one `cell_hits_plan`, as `condition_hits_from`
/// reads them (`by_groups`: as `group_hits_from`, two per side, privileged first).
std::vector<ConditionHits> cell_hits_from(const CellLayout& layout, std::span<const plans::Row> rows, bool by_groups);

}  // namespace pellar::spark::calculation_handlers
