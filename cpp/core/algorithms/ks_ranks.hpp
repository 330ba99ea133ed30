#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The ranks the KS sweeps count a side's score values by: a value's place among the
// distinct values of the rows being compared, -1 for a missing value.

/// The ranks of the score values of two row sequences (x rows then `x_more`, y rows then
/// `y_more`) among their pooled distinct values; answers the number of ranks.
std::size_t rank_values(const KsScoring& scoring, std::span<const std::int64_t> x_rows,
                        std::span<const std::int64_t> x_more, std::span<const std::int64_t> y_rows,
                        std::span<const std::int64_t> y_more, std::vector<std::int32_t>& x_rank,
                        std::vector<std::int32_t>& y_rank);

/// The ranks of a column sweep's rows, as `rank_values` numbers them, or read off the ranks
/// of all of the node's rows (made once per node, kept in its memo) when the search keeps a
/// memo: a side's statistic reads only the order of the values its rows hold, and ranks
/// that no row of a candidate holds are passed over, so both give the same statistics.
std::size_t sweep_ranks(const KsScoring& scoring, const SweepNode& node, std::span<const std::int64_t> x_rows,
                        std::span<const std::int64_t> x_more, std::span<const std::int64_t> y_rows,
                        std::span<const std::int64_t> y_more, std::vector<std::int32_t>& x_rank,
                        std::vector<std::int32_t>& y_rank);

}  // namespace pellar::core::algorithms
