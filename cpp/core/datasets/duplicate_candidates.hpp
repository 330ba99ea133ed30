#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Rows that may repeat each other: each row's values over the given columns are hashed
// (xxHash of the raw values, with NaN and -0.0 written as one value each, as a frame's own
// equality takes them), and the rows whose hash at least one other row shares are answered.
// Every repeated row is among them; a few that only share a hash may be too.

/// Ascending row numbers of the rows sharing their hash with another row. The columns (all
/// of `rows` rows) are of any type; a column whose values are equal by another rule than
/// their texts is given as an int64 column of its factorised codes.
std::vector<std::int64_t> duplicate_candidates(std::span<const TableColumn* const> columns, std::int64_t rows);

/// The same over columns of source rows that a stacked frame holds each once, `order[i]`
/// being the source row at stacked position i: the ascending stacked positions of the
/// candidates.
std::vector<std::int64_t> stacked_duplicate_candidates(std::span<const TableColumn* const> columns,
                                                       std::span<const std::int64_t> order);

}  // namespace pellar::core::datasets
