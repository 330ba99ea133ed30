#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// Row sets of a segment tree's node and the codes and flags its scorers read: the rows of a
// category or of one side of a threshold, a selection of a node's rows, and the dense codes
// and group flags of a column. Rows are frame positions, ascending.

/// The rows of `rows` whose key in `column` is `key` (none for a missing key).
std::vector<std::int64_t> rows_with_key(const TreeColumn& column, std::span<const std::int64_t> rows, double key);

/// The rows of `rows` at or below (`below`) or above `value` in `column` (missing: neither).
std::vector<std::int64_t> rows_by_value(const TreeColumn& column, std::span<const std::int64_t> rows, double value,
                                        bool below);

/// The sides of a categorical split of the node `rows`: its rows of each of its keys in
/// `column`, keys in order of first appearance (`keys_in_order`; a missing key has no rows).
std::vector<std::vector<std::int64_t>> sides_by_key(const TreeColumn& column, std::span<const std::int64_t> rows);

/// The sides of a split of the node `rows` at `value`: its rows at or below, then above.
std::array<std::vector<std::int64_t>, 2> sides_by_threshold(const TreeColumn& column,
                                                            std::span<const std::int64_t> rows, double value);

/// Whether one of the first `rows` rows of `column` holds `key` (never a missing key).
bool holds_key(const TreeColumn& column, std::int64_t rows, double key);

/// The rows of a node (`positions`) at the places `marked` picks among them; places past
/// the node's last row pick nothing.
std::vector<std::int64_t> rows_at_places(std::span<const std::int64_t> positions, std::span<const std::int64_t> marked);

/// The codes of a column (its own when encoded, else its distinct values numbered in
/// ascending order; -1 missing) in `out`, and their count.
std::int32_t column_codes(const TreeColumn& column, std::vector<std::int32_t>& out);

/// Sets `bit` in `flags` (one per row) for each row whose key in `column` is one of `keys`;
/// missing keys match nothing.
void mark_keys(const TreeColumn& column, std::span<const double> keys, std::uint8_t bit,
               std::vector<std::uint8_t>& flags);

}  // namespace pellar::core::algorithms::trees
