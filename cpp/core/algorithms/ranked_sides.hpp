#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::ranked {

// The split search's work on a large node of a numeric column done by counting the rows'
// value ranks (`TreeColumn::value_ranks`) rather than comparing values: ordering a side,
// laying it out between cuts, and finding the candidates. Every result is the one the
// sorting paths give, row for row and value for value (zeros of both signs included).

/// The column's ranks when ordering the node of `rows` by counting them pays (a numeric
/// column whose distinct values are not many more than the node's rows), else none.
const ValueRanks* usable_ranks(const TreeColumn& column, const RowMask& rows);

/// The rows `positions` (ascending) ordered by value: rows of one value in row order.
SortedSide counted_side(const TreeColumn& column, const ValueRanks& ranked, std::span<const std::int64_t> positions);

/// The side of `positions` grouped by slot between the `ascending` thresholds, as the
/// search lays sides out by cut; `left[j]` is how many present rows lie at or below
/// ascending[j].
SortedSide ranked_slotted_side(const ValueRanks& ranked, std::span<const std::int64_t> positions,
                               const std::vector<double>& ascending, std::vector<std::size_t>& left);

/// How many rows of `positions` hold each rank (missing values not counted); `present`
/// is told how many are present.
std::vector<std::size_t> rank_counts(const ValueRanks& ranked, std::span<const std::int64_t> positions,
                                     std::size_t& present);

/// `continuous_candidates` of the node's present values, from its rows counted per rank.
ContinuousCandidates candidates_of_counts(const TreeColumn& column, const ValueRanks& ranked,
                                          std::span<const std::int64_t> positions,
                                          const std::vector<std::size_t>& counts, std::size_t present,
                                          std::int64_t min_samples, std::int64_t node_samples);

/// The continuous candidates of a node's column scored by a sweeper that `sweeps_slots`,
/// no side laid out; nothing when the column's ranks do not serve (the search then lays
/// the sides out).
std::optional<ColumnSweep> sweep_ranked_slots(const SplitSweeper& sweeper, const SweepNode& node,
                                              const TreeColumn& x_column, const TreeColumn& y_column,
                                              std::int64_t min_samples, ColumnSweep& out);

}  // namespace pellar::core::algorithms::ranked
