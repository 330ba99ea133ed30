#include "core/algorithms/ranked_sides.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace pellar::core::algorithms::ranked {

namespace {

// Whether ordering a node of `node_rows` rows by counting over `distinct` values beats
// sorting it: counting reads every distinct value once, sorting compares n log n times.
bool count_off_ranks(std::size_t node_rows, std::size_t distinct) {
  if (node_rows < 64) return false;
  return static_cast<double>(distinct) <=
         2.0 * static_cast<double>(node_rows) * std::log2(static_cast<double>(node_rows));
}

// The slot of each rank's value: the first threshold at or above it (past the last: after
// all), by one walk over the distinct values and the ascending thresholds.
std::vector<std::uint32_t> slots_of_ranks(const ValueRanks& ranked, const std::vector<double>& ascending) {
  std::vector<std::uint32_t> slot_of_rank(ranked.distinct.size());
  std::size_t slot = 0;
  for (std::size_t r = 0; r < slot_of_rank.size(); ++r) {
    while (slot < ascending.size() && ascending[slot] < ranked.distinct[r]) ++slot;
    slot_of_rank[r] = static_cast<std::uint32_t>(slot);
  }
  return slot_of_rank;
}

// The present values of a node's rows of `column` ascending, from the rows per rank. Rows
// of one rank hold one value, except zero where a column holds -0.0 too: those rows' own
// zeros are written, in row order, as the sort by (value, row) leaves them.
std::vector<double> values_of_counts(const TreeColumn& column, const ValueRanks& ranked,
                                     std::span<const std::int64_t> positions, const std::vector<std::size_t>& counts,
                                     std::size_t present) {
  std::vector<double> sorted;
  sorted.reserve(present);
  const auto zero = std::lower_bound(ranked.distinct.begin(), ranked.distinct.end(), 0.0);
  const bool mixed_zeros = ranked.negative_zero && zero != ranked.distinct.end() && *zero == 0.0;
  const auto zero_rank = static_cast<std::size_t>(zero - ranked.distinct.begin());
  for (std::size_t r = 0; r < counts.size(); ++r) {
    if (mixed_zeros && r == zero_rank) {
      for (std::int64_t row : positions) {
        if (ranked.ranks[static_cast<std::size_t>(row)] == static_cast<std::int32_t>(r)) {
          sorted.push_back(column.values[static_cast<std::size_t>(row)]);
        }
      }
      continue;
    }
    sorted.insert(sorted.end(), counts[r], ranked.distinct[r]);
  }
  return sorted;
}

// The rows at or below each cut, from the rows per rank and each rank's slot.
std::vector<std::size_t> lefts_of_counts(const std::vector<std::size_t>& counts,
                                         const std::vector<std::uint32_t>& slot_of_rank, std::size_t cuts) {
  std::vector<std::size_t> per_slot(cuts + 1, 0);
  for (std::size_t r = 0; r < counts.size(); ++r) per_slot[slot_of_rank[r]] += counts[r];
  std::vector<std::size_t> lefts(cuts, 0);
  std::size_t running = 0;
  for (std::size_t k = 0; k < cuts; ++k) {
    running += per_slot[k];
    lefts[k] = running;
  }
  return lefts;
}

}  // namespace

// The rows `positions` (ascending) ordered by value by counting their ranks: rows of one
// value stay in row order, as the sort by (value, row) leaves them.
SortedSide counted_side(const TreeColumn& column, const ValueRanks& ranked, std::span<const std::int64_t> positions) {
  SortedSide side;
  std::vector<std::size_t> starts(ranked.distinct.size() + 1, 0);
  for (std::int64_t row : positions) {
    const std::int32_t rank = ranked.ranks[static_cast<std::size_t>(row)];
    if (rank < 0) {
      side.missing.push_back(row);
    } else {
      ++starts[static_cast<std::size_t>(rank) + 1];
    }
  }
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  const std::size_t present = positions.size() - side.missing.size();
  side.rows.resize(present);
  side.values.resize(present);
  for (std::int64_t row : positions) {
    const std::int32_t rank = ranked.ranks[static_cast<std::size_t>(row)];
    if (rank < 0) continue;
    const std::size_t at = starts[static_cast<std::size_t>(rank)]++;
    side.rows[at] = row;
    side.values[at] = column.values[static_cast<std::size_t>(row)];
  }
  return side;
}

// The side of `positions` grouped by slot between `ascending` thresholds, as `slotted_side`
// lays it out, each row's slot read off its value's rank: a table from rank to slot
// replaces a search per row.
SortedSide ranked_slotted_side(const ValueRanks& ranked, std::span<const std::int64_t> positions,
                               const std::vector<double>& ascending, std::vector<std::size_t>& left) {
  const std::vector<std::uint32_t> slot_of_rank = slots_of_ranks(ranked, ascending);
  SortedSide side;
  std::vector<std::size_t> starts(ascending.size() + 2, 0);
  for (std::int64_t row : positions) {
    const std::int32_t rank = ranked.ranks[static_cast<std::size_t>(row)];
    if (rank < 0) {
      side.missing.push_back(row);
    } else {
      ++starts[slot_of_rank[static_cast<std::size_t>(rank)] + 1];
    }
  }
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  left.assign(ascending.size(), 0);
  for (std::size_t j = 0; j < ascending.size(); ++j) left[j] = starts[j + 1];
  side.rows.resize(positions.size() - side.missing.size());
  for (std::int64_t row : positions) {
    const std::int32_t rank = ranked.ranks[static_cast<std::size_t>(row)];
    if (rank >= 0) side.rows[starts[slot_of_rank[static_cast<std::size_t>(rank)]]++] = row;
  }
  return side;
}

// The ranks of a column when a node of `rows` is ordered by counting them, else none.
const ValueRanks* usable_ranks(const TreeColumn& column, const RowMask& rows) {
  if (!column.numeric || !count_off_ranks(rows.positions().size(), column.values.size())) return nullptr;
  const ValueRanks& ranked = column.value_ranks();
  if (!count_off_ranks(rows.positions().size(), ranked.distinct.size())) return nullptr;
  return &ranked;
}

// How many rows of `positions` hold each rank (missing values not counted), and how many
// are present. A node of every row (a root) takes the column's own counts.
std::vector<std::size_t> rank_counts(const ValueRanks& ranked, std::span<const std::int64_t> positions,
                                     std::size_t& present) {
  if (positions.size() == ranked.ranks.size()) {
    present = ranked.present;
    return ranked.counts;
  }
  std::vector<std::size_t> counts(ranked.distinct.size(), 0);
  present = 0;
  for (std::int64_t row : positions) {
    const std::int32_t rank = ranked.ranks[static_cast<std::size_t>(row)];
    if (rank < 0) continue;
    ++counts[static_cast<std::size_t>(rank)];
    ++present;
  }
  return counts;
}

// The candidates of a node's column from its rows counted per rank, as
// `continuous_candidates` finds them in the sorted values: the few quantiles read the
// sorted values by index through the counts, so the values are written out only for a node
// too small for any quantile point.
ContinuousCandidates candidates_of_counts(const TreeColumn& column, const ValueRanks& ranked,
                                          std::span<const std::int64_t> positions,
                                          const std::vector<std::size_t>& counts, std::size_t present,
                                          std::int64_t min_samples, std::int64_t node_samples) {
  ContinuousCandidates out;
  out.grid = quantile_grid(min_samples, node_samples);
  for (std::size_t count : counts) out.distinct += count > 0 ? 1 : 0;
  if (out.grid.points.empty() || out.distinct < 2) {
    return continuous_candidates(values_of_counts(column, ranked, positions, counts, present), min_samples,
                                 node_samples);
  }
  // ends[r]: the rows of ranks up to r; the zeros of both signs in row order when mixed.
  std::vector<std::size_t> ends(counts.size());
  std::size_t running = 0;
  for (std::size_t r = 0; r < counts.size(); ++r) ends[r] = running += counts[r];
  const auto zero = std::lower_bound(ranked.distinct.begin(), ranked.distinct.end(), 0.0);
  const bool mixed_zeros = ranked.negative_zero && zero != ranked.distinct.end() && *zero == 0.0;
  const auto zero_rank = static_cast<std::size_t>(zero - ranked.distinct.begin());
  std::vector<double> zeros;
  if (mixed_zeros) {
    for (std::int64_t row : positions) {
      if (ranked.ranks[static_cast<std::size_t>(row)] == static_cast<std::int32_t>(zero_rank)) {
        zeros.push_back(column.values[static_cast<std::size_t>(row)]);
      }
    }
  }
  auto at = [&](std::size_t k) {
    const auto r = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), k) - ends.begin());
    if (mixed_zeros && r == zero_rank) return zeros[k - (r == 0 ? 0 : ends[r - 1])];
    return ranked.distinct[r];
  };
  for (double point : out.grid.points) out.values.push_back(interpolated_quantile_at(present, point, at));
  std::sort(out.values.begin(), out.values.end());
  out.values.erase(std::unique(out.values.begin(), out.values.end()), out.values.end());
  return out;
}

// The continuous candidates of a node's column scored by a sweeper that sweeps slots: the
// base rows counted per rank give the sorted values the candidates come from and the rows
// left of each cut; the comparison rows are counted the same way; no side is laid out.
// Nothing when the column's ranks do not serve (the search then lays the sides out).
std::optional<ColumnSweep> sweep_ranked_slots(const SplitSweeper& sweeper, const SweepNode& node,
                                              const TreeColumn& x_column, const TreeColumn& y_column,
                                              std::int64_t min_samples, ColumnSweep& out) {
  const ValueRanks* x_ranks = usable_ranks(x_column, node.x_rows);
  if (x_ranks == nullptr) return std::nullopt;
  const ValueRanks* y_ranks = node.disjoint ? usable_ranks(y_column, node.y_rows) : x_ranks;
  if (y_ranks == nullptr) return std::nullopt;
  std::size_t x_present = 0;
  const std::vector<std::size_t> x_counts = rank_counts(*x_ranks, node.x_rows.positions(), x_present);
  out.continuous = candidates_of_counts(x_column, *x_ranks, node.x_rows.positions(), x_counts, x_present, min_samples,
                                        node.x_rows.count());
  const std::vector<double>& cuts = out.continuous.values;
  if (cuts.empty()) return std::move(out);
  const std::vector<std::uint32_t> x_slots = slots_of_ranks(*x_ranks, cuts);
  const std::vector<std::size_t> x_lefts = lefts_of_counts(x_counts, x_slots, cuts.size());
  std::vector<std::uint32_t> y_slots;
  std::vector<std::size_t> y_lefts;
  std::size_t y_present = x_present;
  if (node.disjoint) {
    y_slots = slots_of_ranks(*y_ranks, cuts);
    y_lefts = lefts_of_counts(rank_counts(*y_ranks, node.y_rows.positions(), y_present), y_slots, cuts.size());
  }
  const RankedSlots x{node.x_rows.positions(), x_ranks->ranks, x_slots, cuts.size() + 1, x_present};
  const RankedSlots y =
      node.disjoint ? RankedSlots{node.y_rows.positions(), y_ranks->ranks, y_slots, cuts.size() + 1, y_present} : x;
  const std::vector<std::size_t>& y_counts = node.disjoint ? y_lefts : x_lefts;
  auto sweep = sweeper.slot_sweep(node, x, y);
  sweep->plan_cuts(x_lefts, y_counts);
  out.scores.reserve(cuts.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) out.scores.push_back(sweep->score(cuts[k], x_lefts[k], y_counts[k]));
  return std::move(out);
}

}  // namespace pellar::core::algorithms::ranked
