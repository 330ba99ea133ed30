#include "core/algorithms/split_sweep.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <optional>
#include <utility>

namespace pellar::core::algorithms {

std::size_t SortedSide::left_count(double split_value) const {
  return static_cast<std::size_t>(std::upper_bound(values.begin(), values.end(), split_value) - values.begin());
}

std::optional<std::size_t> GroupedSide::find(double key) const {
  auto found = std::lower_bound(keys.begin(), keys.end(), key);
  if (found == keys.end() || *found != key) return std::nullopt;
  return static_cast<std::size_t>(found - keys.begin());
}

namespace {

// Whether reading a node of `node_rows` rows off an order of `all_rows` rows beats sorting it.
bool read_off_order(std::size_t node_rows, std::size_t all_rows) {
  if (node_rows < 2) return false;
  return static_cast<double>(all_rows) <=
         8.0 * static_cast<double>(node_rows) * std::log2(static_cast<double>(node_rows));
}

}  // namespace

SortedSide sort_positions(std::span<const double> values, std::span<const std::int64_t> positions) {
  SortedSide side;
  std::vector<std::pair<double, std::int64_t>> present;
  present.reserve(positions.size());
  for (std::int64_t row : positions) {
    const double value = values[static_cast<std::size_t>(row)];
    if (TreeColumn::is_missing(value)) {
      side.missing.push_back(row);
    } else {
      present.emplace_back(value, row);
    }
  }
  std::sort(present.begin(), present.end());  // by value, then by row: a stable order
  side.rows.reserve(present.size());
  side.values.reserve(present.size());
  for (const auto& [value, row] : present) {
    side.values.push_back(value);
    side.rows.push_back(row);
  }
  return side;
}

namespace {

// Whether ordering a node of `node_rows` rows by counting over `distinct` values beats
// sorting it: counting reads every distinct value once, sorting compares n log n times.
bool count_off_ranks(std::size_t node_rows, std::size_t distinct) {
  if (node_rows < 64) return false;
  return static_cast<double>(distinct) <= 2.0 * static_cast<double>(node_rows) * std::log2(static_cast<double>(node_rows));
}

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

}  // namespace

SortedSide sort_side(const TreeColumn& column, const RowMask& rows) {
  const auto& positions = rows.positions();
  if (column.numeric && count_off_ranks(positions.size(), column.values.size())) {
    const ValueRanks& ranked = column.value_ranks();
    if (count_off_ranks(positions.size(), ranked.distinct.size())) return counted_side(column, ranked, positions);
  }
  if (!read_off_order(positions.size(), column.values.size())) return sort_positions(column.values, positions);
  SortedSide side;
  for (std::int64_t row : positions) {
    if (TreeColumn::is_missing(column.values[static_cast<std::size_t>(row)])) side.missing.push_back(row);
  }
  // Every row of the order is written and kept only when the node holds it: no branch to
  // mispredict on nodes that hold about half of the rows. One slot more for the last write.
  const std::size_t present = positions.size() - side.missing.size();
  side.rows.resize(present + 1);
  std::int64_t* out = side.rows.data();
  std::size_t kept = 0;
  for (std::int64_t row : column.rows_by_value()) {
    out[kept] = row;
    kept += rows.test(row) ? 1 : 0;
    if (kept == present) break;
  }
  side.rows.resize(kept);
  side.values.resize(kept);
  for (std::size_t k = 0; k < kept; ++k) side.values[k] = column.values[static_cast<std::size_t>(side.rows[k])];
  return side;
}

BetterSide better_side(std::optional<double> left, std::optional<double> right, bool maximize) {
  if (!left) return BetterSide::kRight;
  if (!right) return BetterSide::kLeft;
  if (std::isnan(*left)) return BetterSide::kRight;
  if (std::isnan(*right)) return BetterSide::kLeft;
  const bool right_wins = maximize ? *right > *left : *right < *left;
  return right_wins ? BetterSide::kRight : BetterSide::kLeft;
}

std::optional<double> better_side_score(const SplitSides& sides, bool maximize) {
  const std::optional<double> left = sides.left_scored ? sides.left : std::nullopt;
  const std::optional<double> right = sides.right_scored ? sides.right : std::nullopt;
  return better_side(left, right, maximize) == BetterSide::kLeft ? left : right;
}

SplitSides sides_to_score(std::int64_t left_rows, std::int64_t right_rows, std::int64_t min_samples) {
  SplitSides out;
  out.left_rows = left_rows;
  out.right_rows = right_rows;
  if (left_rows < 2 || right_rows < 2) return out;
  const bool left_ok = left_rows >= min_samples;
  const bool right_ok = right_rows >= min_samples;
  out.left_scored = left_ok || !right_ok;
  out.right_scored = right_ok || !left_ok;
  return out;
}

namespace {

// The first index of `ascending` (sorted, no NaN) holding a value not below a given one, as
// std::lower_bound finds it: a table over equal-width cells between the first and last
// threshold gives where a cell's values start, and a few steps either way settle it, so a
// row costs no search (the rows' values come in no order, which makes a binary search's
// branches and loads the sweep's main cost).
class SlotFinder {
 public:
  explicit SlotFinder(const std::vector<double>& ascending) : ascending_(ascending) {
    if (ascending_.size() < 2) return;
    const double low = ascending_.front();
    const double span = ascending_.back() - low;
    const std::size_t cells = 4 * ascending_.size();
    if (!(span > 0.0) || !std::isfinite(span)) return;
    low_ = low;
    scale_ = static_cast<double>(cells) / span;
    if (!std::isfinite(scale_)) return;
    starts_.resize(cells + 1);
    std::size_t at = 0;
    for (std::size_t cell = 0; cell <= cells; ++cell) {
      const double edge = low + static_cast<double>(cell) / scale_;
      while (at < ascending_.size() && ascending_[at] < edge) ++at;
      starts_[cell] = static_cast<std::uint32_t>(at);
    }
  }

  std::size_t operator()(double value) const {
    const std::size_t n = ascending_.size();
    if (n == 0 || value <= ascending_.front()) return 0;
    if (value > ascending_.back()) return n;
    std::size_t at;
    if (starts_.empty()) {
      at = static_cast<std::size_t>(std::lower_bound(ascending_.begin(), ascending_.end(), value) - ascending_.begin());
      return at;
    }
    const double position = (value - low_) * scale_;
    const std::size_t last = starts_.size() - 1;
    const std::size_t cell = position < static_cast<double>(last) ? static_cast<std::size_t>(position) : last;
    at = starts_[cell];
    while (at > 0 && ascending_[at - 1] >= value) --at;
    while (at < n && ascending_[at] < value) ++at;
    return at;
  }

 private:
  const std::vector<double>& ascending_;
  double low_ = 0.0;
  double scale_ = 0.0;
  std::vector<std::uint32_t> starts_;
};

// The side of `positions` grouped by slot between `ascending` thresholds; `left[j]` is how
// many present rows lie at or below ascending[j].
SortedSide slotted_side(std::span<const double> values, std::span<const std::int64_t> positions,
                        const std::vector<double>& ascending, std::vector<std::size_t>& left) {
  constexpr std::uint32_t kMissingSlot = UINT32_MAX;
  SortedSide side;
  std::vector<std::uint32_t> slot_of(positions.size());
  std::vector<std::size_t> starts(ascending.size() + 2, 0);
  const SlotFinder slot_of_value(ascending);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::int64_t row = positions[i];
    const double value = values[static_cast<std::size_t>(row)];
    if (TreeColumn::is_missing(value)) {
      side.missing.push_back(row);
      slot_of[i] = kMissingSlot;
      continue;
    }
    const auto slot = static_cast<std::uint32_t>(slot_of_value(value));
    slot_of[i] = slot;
    ++starts[slot + 1];
  }
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  left.assign(ascending.size(), 0);
  for (std::size_t j = 0; j < ascending.size(); ++j) left[j] = starts[j + 1];
  side.rows.resize(positions.size() - side.missing.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (slot_of[i] != kMissingSlot) side.rows[starts[slot_of[i]]++] = positions[i];
  }
  return side;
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

// The side of a node's rows of `column` grouped by slot: by ranks where counting pays, else
// by searching each row's value.
SortedSide column_slotted_side(const TreeColumn& column, const RowMask& rows, const std::vector<double>& ascending,
                               std::vector<std::size_t>& left) {
  const auto& positions = rows.positions();
  if (column.numeric && count_off_ranks(positions.size(), column.values.size())) {
    const ValueRanks& ranked = column.value_ranks();
    if (count_off_ranks(positions.size(), ranked.distinct.size())) {
      return ranked_slotted_side(ranked, positions, ascending, left);
    }
  }
  return slotted_side(column.values, positions, ascending, left);
}

// The ranks of a column when a node of `rows` is ordered by counting them, else none.
const ValueRanks* usable_ranks(const TreeColumn& column, const RowMask& rows) {
  if (!column.numeric || !count_off_ranks(rows.positions().size(), column.values.size())) return nullptr;
  const ValueRanks& ranked = column.value_ranks();
  if (!count_off_ranks(rows.positions().size(), ranked.distinct.size())) return nullptr;
  return &ranked;
}

// How many rows of `positions` hold each rank (missing values not counted), and how many
// are present.
std::vector<std::size_t> rank_counts(const ValueRanks& ranked, std::span<const std::int64_t> positions,
                                     std::size_t& present) {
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
  out.continuous = candidates_of_counts(x_column, *x_ranks, node.x_rows.positions(), x_counts, x_present,
                                        min_samples, node.x_rows.count());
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
  const RankedSlots y = node.disjoint
                            ? RankedSlots{node.y_rows.positions(), y_ranks->ranks, y_slots, cuts.size() + 1, y_present}
                            : x;
  const std::vector<std::size_t>& y_counts = node.disjoint ? y_lefts : x_lefts;
  auto sweep = sweeper.slot_sweep(node, x, y);
  sweep->plan_cuts(x_lefts, y_counts);
  out.scores.reserve(cuts.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) out.scores.push_back(sweep->score(cuts[k], x_lefts[k], y_counts[k]));
  return std::move(out);
}

// The continuous candidates of a node's column scored by a sweeper that takes sides laid
// out by cut: the candidates from the sorted base values, then each side's rows slotted
// between them (no sort of the rows, none of the comparison side).
ColumnSweep sweep_slotted(const SplitSweeper& sweeper, const SweepNode& node, const TreeColumn& x_column,
                          const TreeColumn& y_column, std::int64_t min_samples, ColumnSweep out) {
  if (sweeper.sweeps_slots()) {
    if (auto swept = sweep_ranked_slots(sweeper, node, x_column, y_column, min_samples, out)) return std::move(*swept);
  }
  if (const ValueRanks* x_ranks = usable_ranks(x_column, node.x_rows)) {
    std::size_t present = 0;
    const std::vector<std::size_t> counts = rank_counts(*x_ranks, node.x_rows.positions(), present);
    out.continuous = candidates_of_counts(x_column, *x_ranks, node.x_rows.positions(), counts, present, min_samples,
                                          node.x_rows.count());
  } else {
    const SortedSide sorted = sort_side(x_column, node.x_rows);
    out.continuous = continuous_candidates(sorted.values, min_samples, node.x_rows.count());
  }
  if (out.continuous.values.empty()) return out;
  const std::vector<double>& cuts = out.continuous.values;
  std::vector<std::size_t> x_lefts;
  std::vector<std::size_t> y_lefts;
  const SortedSide x = column_slotted_side(x_column, node.x_rows, cuts, x_lefts);
  SortedSide y_own;
  if (node.disjoint) y_own = column_slotted_side(y_column, node.y_rows, cuts, y_lefts);
  const SortedSide& y = node.disjoint ? y_own : x;
  const std::vector<std::size_t>& y_counts = node.disjoint ? y_lefts : x_lefts;
  auto sweep = sweeper.continuous_sweep(node, x, y);
  sweep->plan_cuts(x_lefts, y_counts);
  out.scores.reserve(cuts.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) out.scores.push_back(sweep->score(cuts[k], x_lefts[k], y_counts[k]));
  return out;
}

}  // namespace

std::vector<SplitSides> sweep_thresholds(const SplitSweeper& sweeper, const SweepNode& node,
                                         std::span<const double> x_values, std::span<const double> y_values,
                                         std::span<const double> thresholds) {
  std::vector<std::size_t> order(thresholds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return thresholds[a] < thresholds[b]; });
  std::vector<double> ascending(order.size());
  for (std::size_t j = 0; j < order.size(); ++j) ascending[j] = thresholds[order[j]];
  std::vector<std::size_t> x_left;
  std::vector<std::size_t> y_left;
  const SortedSide x = slotted_side(x_values, node.x_rows.positions(), ascending, x_left);
  SortedSide y_own;
  if (node.disjoint) y_own = slotted_side(y_values, node.y_rows.positions(), ascending, y_left);
  const SortedSide& y = node.disjoint ? y_own : x;
  const std::vector<std::size_t>& y_counts = node.disjoint ? y_left : x_left;
  auto sweep = sweeper.continuous_sweep(node, x, y);
  sweep->plan(x_left);
  std::vector<SplitSides> out(thresholds.size());
  for (std::size_t j = 0; j < order.size(); ++j) out[order[j]] = sweep->sides(ascending[j], x_left[j], y_counts[j]);
  return out;
}

GroupedSide group_side(const TreeColumn& column, const RowMask& rows) {
  GroupedSide side;
  const auto& positions = rows.positions();
  std::vector<std::pair<double, std::int64_t>> present;
  present.reserve(positions.size());
  if (read_off_order(positions.size(), static_cast<std::size_t>(rows.length()))) {
    for (std::int64_t row : positions) {
      if (TreeColumn::is_missing(column.key(row))) side.missing.push_back(row);
    }
    for (std::int64_t row : column.rows_by_key()) {
      if (rows.test(row)) present.emplace_back(column.key(row), row);
    }
  } else {
    for (std::int64_t row : positions) {
      const double key = column.key(row);
      if (TreeColumn::is_missing(key)) {
        side.missing.push_back(row);
      } else {
        present.emplace_back(key, row);
      }
    }
    std::sort(present.begin(), present.end());  // by key, then by row
  }
  side.rows.reserve(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (i == 0 || present[i].first != present[i - 1].first) {
      side.keys.push_back(present[i].first);
      side.offsets.push_back(i);
    }
    side.rows.push_back(present[i].second);
  }
  side.offsets.push_back(present.size());
  return side;
}

std::vector<double> distinct_keys(const TreeColumn& column, std::span<const std::int64_t> positions,
                                  bool& has_missing) {
  std::vector<double> keys;
  keys.reserve(positions.size());
  has_missing = false;
  for (std::int64_t row : positions) {
    double key = column.key(row);
    if (TreeColumn::is_missing(key)) {
      has_missing = true;
    } else {
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<double> sorted_values(const TreeColumn& column, std::span<const std::int64_t> positions) {
  std::vector<double> values;
  values.reserve(positions.size());
  for (std::int64_t row : positions) {
    double value = column.values[static_cast<std::size_t>(row)];
    if (!TreeColumn::is_missing(value)) values.push_back(value);
  }
  std::sort(values.begin(), values.end());
  return values;
}

double KeyTranslation::operator()(double key) const {
  if (!active) return key;
  if (!by_code.empty()) {
    if (!(key >= 0.0) || key >= static_cast<double>(by_code.size())) return TreeColumn::missing_key();
    return by_code[static_cast<std::size_t>(key)];
  }
  auto found = by_value.find(key);
  return found == by_value.end() ? TreeColumn::missing_key() : found->second;
}

ColumnSweep sweep_column(const SplitSweeper& sweeper, const SweepNode& node, const TreeColumn& x_column,
                         const TreeColumn& y_column, bool categorical, std::int64_t min_samples,
                         const KeyTranslation* y_keys) {
  ColumnSweep out;
  out.categorical = categorical;
  if (categorical) {
    GroupedSide x = group_side(x_column, node.x_rows);
    out.keys = x.keys;
    out.has_missing = !x.missing.empty();
    if (out.keys.size() + (out.has_missing ? 1 : 0) < 2) return out;
    GroupedSide y_own;
    if (node.disjoint) y_own = group_side(y_column, node.y_rows);
    const GroupedSide& y = node.disjoint ? y_own : x;
    auto sweep = sweeper.categorical_sweep(node, x, y);
    std::vector<std::optional<std::size_t>> y_groups(x.groups());
    for (std::size_t g = 0; g < x.groups(); ++g) {
      y_groups[g] = g;
      if (node.disjoint) {
        const double key = y_keys != nullptr ? (*y_keys)(x.keys[g]) : x.keys[g];
        y_groups[g] = TreeColumn::is_missing(key) ? std::nullopt : y.find(key);
      }
    }
    sweep->plan(y_groups);
    out.scores.reserve(x.groups());
    for (std::size_t g = 0; g < x.groups(); ++g) out.scores.push_back(sweep->score(g, y_groups[g]));
    return out;
  }
  if (sweeper.slotted_sides()) return sweep_slotted(sweeper, node, x_column, y_column, min_samples, std::move(out));
  SortedSide x = sort_side(x_column, node.x_rows);
  out.continuous = continuous_candidates(x.values, min_samples, node.x_rows.count());
  if (out.continuous.values.empty()) return out;
  SortedSide y_own;
  if (node.disjoint) y_own = sort_side(y_column, node.y_rows);
  const SortedSide& y = node.disjoint ? y_own : x;
  auto sweep = sweeper.continuous_sweep(node, x, y);
  std::vector<std::size_t> x_lefts;
  x_lefts.reserve(out.continuous.values.size());
  for (double value : out.continuous.values) x_lefts.push_back(x.left_count(value));
  sweep->plan(x_lefts);
  out.scores.reserve(out.continuous.values.size());
  for (std::size_t k = 0; k < x_lefts.size(); ++k) {
    const double value = out.continuous.values[k];
    std::size_t y_left = node.disjoint ? y.left_count(value) : x_lefts[k];
    out.scores.push_back(sweep->score(value, x_lefts[k], y_left));
  }
  return out;
}

}  // namespace pellar::core::algorithms
