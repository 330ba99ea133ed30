/*
 * Scores the candidate splits of one column of a tree node by arranging the node's rows once, so
 * that the left side of a continuous candidate is a prefix and a category is one contiguous group.
 * The column sweep groups, sorts or slots the rows, lists the candidates and asks the sweeper for
 * their scores; the threshold sweep does the same for candidates given by the caller. Each path
 * builds the sides, makes the sweep from them, tells it the plan, then asks for scores in
 * ascending order. A node without disjoint masks passes its x side as the y side too.
 */
#include "core/algorithms/split_sweep.hpp"

#include "core/algorithms/ranked_sides.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <optional>
#include <utility>

namespace pellar::core::algorithms {

// The upper bound stops at the first value above the split, so ties go left: values 1, 2, 2, 5
// with split 2 give 3. It reads `values`, so it serves sorted sides only; slotted ones leave that
// vector empty.
std::size_t SortedSide::left_count(double split_value) const {
  return static_cast<std::size_t>(std::upper_bound(values.begin(), values.end(), split_value) - values.begin());
}

// The lower bound only gives the place where the key would stand, so the key there must still be
// compared. A NaN key equals nothing and finds no group.
std::optional<std::size_t> GroupedSide::find(double key) const {
  auto found = std::lower_bound(keys.begin(), keys.end(), key);
  if (found == keys.end() || *found != key) return std::nullopt;
  return static_cast<std::size_t>(found - keys.begin());
}

namespace {

// Whether reading a node of `node_rows` rows off an order of `all_rows` rows beats sorting it.
bool read_off_order(std::size_t node_rows, std::size_t all_rows) {
  // The logarithm below is minus infinity for zero rows and zero for one, and neither has anything
  // to sort.
  if (node_rows < 2) return false;
  // Compares one pass over the whole order with a weighted n log n sort: a node of 1,024 rows
  // gives 8 * 1,024 * 10 = 81,920, so an order of up to that many rows is read.
  return static_cast<double>(all_rows) <=
         8.0 * static_cast<double>(node_rows) * std::log2(static_cast<double>(node_rows));
}

}  // namespace

SortedSide sort_positions(RowValues values, std::span<const std::int64_t> positions) {
  SortedSide side;
  std::vector<std::pair<double, std::int64_t>> present;
  present.reserve(positions.size());
  for (std::int64_t row : positions) {
    const double value = values[static_cast<std::size_t>(row)];
    // Missing values are set apart before the sort because NaN has no place in the ordering that
    // std::sort requires.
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

SortedSide sort_side(const TreeColumn& column, const RowMask& rows) {
  const auto& positions = rows.positions();
  if (const ValueRanks* ranks = ranked::usable_ranks(column, rows)) {
    return ranked::counted_side(column, *ranks, positions);
  }
  if (!read_off_order(positions.size(), column.values.size())) return sort_positions(column.values, positions);
  // A node too large to sort is counted off the column's value ranks, which the largest
  // nodes read anyway: one pass over its distinct values, and no second order of every row
  // to keep beside them.
  return ranked::counted_side(column, column.value_ranks(), positions);
}

// Absence is tested before NaN, so a NaN score still wins over a side with no score at all. When
// both are absent or both are NaN the answer is the right side.
BetterSide better_side(std::optional<double> left, std::optional<double> right, bool maximize) {
  if (!left) return BetterSide::kRight;
  if (!right) return BetterSide::kLeft;
  if (std::isnan(*left)) return BetterSide::kRight;
  if (std::isnan(*right)) return BetterSide::kLeft;
  const bool right_wins = maximize ? *right > *left : *right < *left;
  return right_wins ? BetterSide::kRight : BetterSide::kLeft;
}

// A side not marked as scored is treated as absent even if it holds a number. With neither side
// scored the result is empty.
std::optional<double> better_side_score(const SplitSides& sides, bool maximize) {
  const std::optional<double> left = sides.left_scored ? sides.left : std::nullopt;
  const std::optional<double> right = sides.right_scored ? sides.right : std::nullopt;
  return better_side(left, right, maximize) == BetterSide::kLeft ? left : right;
}

SplitSides sides_to_score(std::int64_t left_rows, std::int64_t right_rows, std::int64_t min_samples) {
  SplitSides out;
  out.left_rows = left_rows;
  out.right_rows = right_rows;
  // The row counts are already filled in here, so the caller still learns them when no side is to
  // be scored.
  if (left_rows < 2 || right_rows < 2) return out;
  const bool left_ok = left_rows >= min_samples;
  const bool right_ok = right_rows >= min_samples;
  // With min_samples 5, sides of 7 and 3 rows score only the left, while 3 and 4 rows score both,
  // since neither reaches the minimum.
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
    // Each early return leaves `starts_` empty, which makes lookups fall back to a binary search.
    if (ascending_.size() < 2) return;
    const double low = ascending_.front();
    const double span = ascending_.back() - low;
    const std::size_t cells = 4 * ascending_.size();
    // Written as a negation so that a NaN span is refused along with zero, the case of all
    // thresholds being equal. A span that overflows to infinity cannot be cut into cells either.
    if (!(span > 0.0) || !std::isfinite(span)) return;
    low_ = low;
    scale_ = static_cast<double>(cells) / span;
    // A tiny span can make the scale overflow although the span itself is finite.
    if (!std::isfinite(scale_)) return;
    starts_.resize(cells + 1);
    std::size_t at = 0;
    // The edges ascend, so `at` carries on from cell to cell and the table is filled in one pass
    // over the thresholds. For thresholds 0 and 10 there are 8 cells of width 1.25; cell 0 starts
    // at index 0 and the others at 1.
    for (std::size_t cell = 0; cell <= cells; ++cell) {
      const double edge = low + static_cast<double>(cell) / scale_;
      while (at < ascending_.size() && ascending_[at] < edge) ++at;
      starts_[cell] = static_cast<std::uint32_t>(at);
    }
  }

  std::size_t operator()(double value) const {
    const std::size_t n = ascending_.size();
    // These two exits leave only values above the first threshold and not above the last, so the
    // position computed below is not negative. The value must not be NaN; callers take missing
    // values out first.
    if (n == 0 || value <= ascending_.front()) return 0;
    if (value > ascending_.back()) return n;
    std::size_t at;
    if (starts_.empty()) {
      at = static_cast<std::size_t>(std::lower_bound(ascending_.begin(), ascending_.end(), value) - ascending_.begin());
      return at;
    }
    const double position = (value - low_) * scale_;
    const std::size_t last = starts_.size() - 1;
    // The last threshold itself falls on the final edge, and rounding could carry it further, so
    // the cell is capped to stay within the table.
    const std::size_t cell = position < static_cast<double>(last) ? static_cast<std::size_t>(position) : last;
    // The table entry is only a starting point, as cell edges are rounded. Stepping back while the
    // previous threshold is still at or above the value, then forward while the current one is
    // below it, ends on the exact lower bound, the first of any equal thresholds.
    at = starts_[cell];
    while (at > 0 && ascending_[at - 1] >= value) --at;
    while (at < n && ascending_[at] < value) ++at;
    return at;
  }

 private:
  // Held by reference, so the thresholds must outlive the finder and stay unchanged while it is
  // used.
  const std::vector<double>& ascending_;
  double low_ = 0.0;
  double scale_ = 0.0;
  std::vector<std::uint32_t> starts_;
};

// The side of `positions` grouped by slot between `ascending` thresholds; `left[j]` is how
// many present rows lie at or below ascending[j].
SortedSide slotted_side(RowValues values, std::span<const std::int64_t> positions, const std::vector<double>& ascending,
                        std::vector<std::size_t>& left) {
  constexpr std::uint32_t kMissingSlot = UINT32_MAX;
  SortedSide side;
  std::vector<std::uint32_t> slot_of(positions.size());
  // n thresholds make n + 1 slots, and slot k is counted at k + 1, hence two extra entries.
  // Thresholds 2 and 5 with values 1, 7, 2, 4 give slots 0, 2, 0, 1 and the array 0, 2, 1, 1.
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
  // The running sum turns counts into the first place of each slot: 0, 2, 1, 1 becomes 0, 2, 3, 4,
  // so 2 rows lie at or below the first threshold and 3 at or below the second.
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  left.assign(ascending.size(), 0);
  // Must be read before the rows are placed, because placing them advances `starts`.
  for (std::size_t j = 0; j < ascending.size(); ++j) left[j] = starts[j + 1];
  side.rows.resize(positions.size() - side.missing.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Each slot's start doubles as its write cursor, so rows keep the order of `positions` within
    // a slot.
    if (slot_of[i] != kMissingSlot) side.rows[starts[slot_of[i]]++] = positions[i];
  }
  return side;
}

// The side of a node's rows of `column` grouped by slot: by ranks where counting pays, else
// by searching each row's value.
SortedSide column_slotted_side(const TreeColumn& column, const RowMask& rows, const std::vector<double>& ascending,
                               std::vector<std::size_t>& left) {
  if (const ValueRanks* ranks = ranked::usable_ranks(column, rows)) {
    return ranked::ranked_slotted_side(*ranks, rows.positions(), ascending, left);
  }
  return slotted_side(column.values, rows.positions(), ascending, left);
}

// The continuous candidates of a node's column scored by a sweeper that takes sides laid
// out by cut: the candidates from the sorted base values, then each side's rows slotted
// between them (no sort of the rows, none of the comparison side).
ColumnSweep sweep_slotted(const SplitSweeper& sweeper, const SweepNode& node, const TreeColumn& x_column,
                          const TreeColumn& y_column, std::int64_t min_samples, ColumnSweep out) {
  if (sweeper.sweeps_slots()) {
    // Tries to score from slots alone; an empty answer falls through to sides laid out by cut.
    if (auto swept = ranked::sweep_ranked_slots(sweeper, node, x_column, y_column, min_samples, out)) {
      return std::move(*swept);
    }
  }
  if (const ValueRanks* x_ranks = ranked::usable_ranks(x_column, node.x_rows)) {
    std::size_t present = 0;
    const std::vector<std::size_t> counts = ranked::rank_counts(*x_ranks, node.x_rows.positions(), present);
    out.continuous = ranked::candidates_of_counts(x_column, *x_ranks, node.x_rows.positions(), counts, present,
                                                  min_samples, node.x_rows.count());
  } else {
    // This order serves only to list the candidates; the rows are laid out again below by slot.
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
  // The sweep must hear the cuts of both sides before its first score.
  sweep->plan_cuts(x_lefts, y_counts);
  out.scores.reserve(cuts.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) out.scores.push_back(sweep->score(cuts[k], x_lefts[k], y_counts[k]));
  return out;
}

}  // namespace

std::vector<SplitSides> sweep_thresholds(const SplitSweeper& sweeper, const SweepNode& node, RowValues x_values,
                                         RowValues y_values, std::span<const double> thresholds) {
  std::vector<std::size_t> order(thresholds.size());
  // `order` maps ascending places back to the caller's: thresholds 5, 2 give order 1, 0, so the
  // sides of 2 are stored at index 1. Equal thresholds each keep a slot; the later one stays
  // empty, so both get the same left count.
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
    const PackedRows bits = rows.bits();
    // There is no missing test here, so this relies on the key order listing only rows with a
    // present key, ascending by key.
    for (std::int64_t row : column.rows_by_key()) {
      if (bits.test(row)) present.emplace_back(column.key(row), row);
    }
  } else {
    for (std::int64_t row : positions) {
      const double key = column.key(row);
      if (!TreeColumn::is_missing(key)) present.emplace_back(key, row);
    }
    std::sort(present.begin(), present.end());  // by key, then by row
  }
  side.rows.reserve(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) {
    // Comparing neighbours finds each category only because equal keys stand together.
    if (i == 0 || present[i].first != present[i - 1].first) {
      side.keys.push_back(present[i].first);
      side.offsets.push_back(i);
    }
    side.rows.push_back(present[i].second);
  }
  // The closing offset ends the last group: keys 1, 1, 3 give offsets 0, 2, 3. With no present
  // rows there are no groups and the single offset 0.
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
  // Unique drops only adjacent repeats, so the sort has to come first.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::size_t distinct_present(const TreeColumn& column, std::int64_t rows) {
  std::vector<std::int64_t> all(static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int64_t>(i);
  bool missing = false;
  return distinct_keys(column, all, missing).size();
}

// Unlike the distinct keys, this reads the raw values and keeps duplicates.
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
    // The negated test also catches NaN, before the cast to an index. With three codes, key 2 is
    // looked up and key 3 reads as missing. A filled code table is used alone; the value map is
    // not consulted.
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
    // Two categories at least: a missing value is on neither side of a candidate.
    if (out.keys.size() < 2) return out;
    // Declared before the sweep made from it, so it is destroyed after that sweep.
    GroupedSide y_own;
    if (node.disjoint) y_own = group_side(y_column, node.y_rows);
    const GroupedSide& y = node.disjoint ? y_own : x;
    auto sweep = sweeper.categorical_sweep(node, x, y);
    std::vector<std::optional<std::size_t>> y_groups(x.groups());
    for (std::size_t g = 0; g < x.groups(); ++g) {
      // In a shared node a category has the same group on both sides. In a disjoint one it is
      // looked up: if x key 4 translates to 7 and the y keys are 1 and 7, the y group is 1.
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
  // All left counts are gathered before any scoring because the plan needs them together.
  for (double value : out.continuous.values) x_lefts.push_back(x.left_count(value));
  sweep->plan(x_lefts);
  out.scores.reserve(out.continuous.values.size());
  for (std::size_t k = 0; k < x_lefts.size(); ++k) {
    const double value = out.continuous.values[k];
    // A shared node reuses the x count; a disjoint one searches the y side's own values.
    std::size_t y_left = node.disjoint ? y.left_count(value) : x_lefts[k];
    out.scores.push_back(sweep->score(value, x_lefts[k], y_left));
  }
  return out;
}

}  // namespace pellar::core::algorithms
