#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/condition.hpp"
#include "spark/calculation_handlers/drift_side_plans.hpp"
#include "spark/calculation_handlers/side_cell_arrays.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

// The sides of a drift tree's nodes as data rather than as expressions. Every side is its node's
// condition joined to one clause on one split feature (`f <= v`, `f > v`, `f == v`, `f != v`).
// Each row gets one cell per feature: for a feature cut at thresholds, how many of the node's
// thresholds of that feature lie below its value; for a feature split by values, the position of
// its value among them (0 for none of them); -1 for a missing value. The thresholds and values of
// a feature are those of every node asked together. Every clause holds on a set of a feature's
// cells, so a side is a set of cells, a node's condition is an allowed set per feature, and the
// thresholds, values and sets reach Spark as array constants. The plans' code is then the same for
// every node of a tree with the same split features, and Spark's code cache compiles it once,
// where a plan of conditions compiles afresh for every node's thresholds.
//
// Nodes asked together hold no row in common (siblings, or nodes of one level of a tree), so each
// row belongs to one node at most; its node and feature make one slot (`node * features +
// feature`), and the plans count slots where one node counts features. Pass one counts each
// (dataset, slot, cell): rows, present score values and their extremes, which add up to each
// side's summary exactly. Pass two tags each row with the measured sides of its slot's cell (a
// table of sides per cell, as arrays) and buckets its score on that side's edges.

/// A node: per feature, the cells its condition keeps (every cell when it says nothing).
struct CellNode {
  std::vector<std::vector<std::int64_t>> allowed;
};

/// A side: its node, the feature it splits and the cells its clause holds on.
struct CellSide {
  std::size_t feature = 0;
  std::size_t node = 0;
  std::vector<std::int64_t> cells;
};

struct CellLayout {
  std::vector<CellFeature> features;
  std::vector<CellNode> nodes;
  std::vector<CellSide> sides;
  /// The (node, feature) slots the plans count, and a side's.
  std::size_t slots() const { return nodes.size() * features.size(); }
  std::size_t slot(const CellSide& side) const { return side.node * features.size() + side.feature; }
  /// The feature of a slot.
  const CellFeature& slot_feature(std::size_t slot) const { return features[slot % features.size()]; }
};

/// The layout of the sides of one node or of several nodes without a row in common
/// (`conditions`, each its node's condition and one clause; a node's sides need not follow one
/// another) over frames of `types` (the same for every dataset of the nodes); none where a side
/// or a node's condition is outside the clauses this form reproduces exactly, or two nodes may
/// share a row (the conditions are then asked as expressions).
std::optional<CellLayout> cell_layout(std::span<const std::string> conditions, const plans::ColumnTypes& types);

/// Whether a frame of `types` reads every feature of the layout as the layout's type.
bool same_cell_types(const CellLayout& layout, const plans::ColumnTypes& types);

/// Dataset k's rows of the nodes (input frame k, of `types`), as (k, v, the features' cells),
/// those whose score value is missing too when `all_rows`, then once per feature a side
/// splits, as (k, v, f, c) with f the row's slot of the feature; v is the present score value as
/// a double, or `value`.
plans::Expr cell_rows_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                           std::size_t k, bool all_rows, std::optional<plans::Expr> value = std::nullopt);

/// The frames of `parts` (at least one) one after another.
plans::Expr union_of_parts(std::vector<plans::Expr> parts);

/// Input frame 0 (of `types`) with each feature's cell as a column of its own, and per side
/// whether a row is in it (the node's condition and the side's clause); none where a column of
/// the frame bears a cell column's name.
struct CellMembership {
  plans::Expr frame;
  std::vector<plans::Expr> in_side;
};
std::optional<CellMembership> cell_membership(const CellLayout& layout, const plans::ColumnTypes& types);

/// Pass one over `datasets` input frames (all of `types`) of the score feature `score`: rows
/// (k, slot, cell, rows, present, low, high).
plans::Expr cell_summary_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                              std::size_t datasets);

/// Every side's summary per dataset from pass one's rows.
std::vector<std::vector<SideSummary>> cell_summaries_from(const CellLayout& layout, std::span<const plans::Row> rows,
                                                          std::size_t datasets);

/// Pass two: rows (k, side, bucket, count) of the measured sides with present values, as
/// `node_buckets_plan` counts them; nothing to run when no side is counted, and none when a
/// side's edges are not of the even or single-value kind this form buckets (the caller then asks
/// `node_buckets_plan`).
struct CellBuckets {
  std::optional<plans::Expr> plan;
  bool answered = false;
  /// What the plan reads, per side: its first edge, width, buckets, last edge, where its edges
  /// start in `all_edges` and whether they are one value; per (slot, cell) at `slot * stride +
  /// cell + 1`, the run of `listed` that holds its counted sides.
  std::vector<double> first, width, last, all_edges;
  std::vector<std::int64_t> buckets, offset, single, start, runs, listed;
  std::int64_t stride = 0;
};
CellBuckets cell_buckets_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                              std::span<const std::vector<SideSummary>> summaries, const SideEdges& edges);

}  // namespace pellar::spark::calculation_handlers
