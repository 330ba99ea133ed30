#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "core/algorithms/rank_list.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {

// The native split search of concrete segment trees. The generic search scores every
// candidate by calling the tree's `score_split` hook, which applies the split over the
// node's rows again for each candidate: O(candidates x rows) per column. A concrete tree
// whose score decomposes over rows (counts, sums, confusion cells, histogram bins) can
// instead implement `SplitSweeper`: the engine sorts (or groups) the node's column once,
// per side, and the tree's sweep keeps running aggregates that it advances as the
// candidates grow, O(rows log rows) per column.
//
// Contract, so that both paths agree in every score, every chosen split and every
// "Split Score" debug line:
// - The left side of a continuous candidate v is the rows whose value is <= v and the right
//   side the rows whose value is > v. For a categorical candidate the left side is the rows
//   holding that value and the right side the rows holding another value. A missing value is
//   on neither side, as the rules' "<=", ">", "==" and "!=" select no such row. This is what `score_split` sees through
//   the split function and the node's masked columns.
// - A sweep must compute exactly what the tree's `score_split` computes; accumulate in a
//   way that does not depend on row order (counts, integer sums, exact sums) so that the
//   result is bit for bit the generic one.
// - Sweeps run without the interpreter lock and must not touch Python objects; the
//   engine logs and compares the scores afterwards, in candidate order.
//
// Trees over datasets select a node's rows with condition texts, where "`f` > v" holds no
// row whose value is missing: their continuous sweeps read only the present `rows` of a
// side, and report each candidate's sides (`SplitSides`) since those trees keep them as
// their children's scores.

/// One side (the x rows or the y rows) of a node, ordered by one column.
struct SortedSide {
  /// Frame positions of the rows with a present value, by ascending value (ties in row order).
  std::vector<std::int64_t> rows;
  /// Their values, in the same order.
  std::vector<double> values;
  /// Frame positions of the rows whose value is missing (on neither side of a candidate).
  std::vector<std::int64_t> missing;

  std::size_t size() const { return rows.size() + missing.size(); }
  /// How many of `rows` lie on the left of the candidate `split_value` (value <= split_value).
  std::size_t left_count(double split_value) const;
};

/// One side of a node, grouped by the categories of one column.
struct GroupedSide {
  /// The category keys present, ascending (codes for encoded columns, values otherwise).
  std::vector<double> keys;
  /// Frame positions grouped by category: group g is rows[offsets[g], offsets[g + 1]).
  std::vector<std::int64_t> rows;
  std::vector<std::size_t> offsets;
  // A row whose value is missing satisfies neither "==" nor "!=" of any category: it lies on
  // no side of a candidate and is in no group.

  std::size_t groups() const { return keys.size(); }
  std::span<const std::int64_t> group(std::size_t g) const {
    return std::span<const std::int64_t>(rows).subspan(offsets[g], offsets[g + 1] - offsets[g]);
  }
  /// The group of `key`, or nothing when no row of this side holds it.
  std::optional<std::size_t> find(double key) const;
};

/// The side of the rows of `rows`, sorted (or grouped) by `column`. Large nodes are counted
/// off the column's value ranks (made once per column), small ones sorted.
SortedSide sort_side(const TreeColumn& column, const RowMask& rows);
/// The side of the rows `positions` of a column given as one value per row (NaN missing),
/// sorted without any order cache.
SortedSide sort_positions(RowValues values, std::span<const std::int64_t> positions);
GroupedSide group_side(const TreeColumn& column, const RowMask& rows);

/// What the sweeps of one node's columns share: made once, by the first sweep that asks
/// (sweeps of several columns may ask at once, from several threads), and dropped with the
/// node's search. A tree's sweeps keep one kind of thing here.
class NodeMemo {
 public:
  template <class T, class Make>
  const T& get(Make make) {
    std::call_once(once_, [&] {
      value_ = std::make_shared<T>(make());
      kind_ = &typeid(T);
    });
    if (*kind_ != typeid(T)) throw std::logic_error("the sweeps of one node keep different things in its memo");
    return *static_cast<const T*>(value_.get());
  }

 private:
  std::once_flag once_;
  std::shared_ptr<void> value_;
  const std::type_info* kind_ = nullptr;
};

/// The node a sweep scores: its x rows and y rows (the same mask unless the tree's masks
/// are disjoint).
struct SweepNode {
  const RowMask& x_rows;
  const RowMask& y_rows;
  bool disjoint = false;
  /// The smallest score found so far among all the node's columns, when the search gives
  /// one: the sweeps of its columns (perhaps at once, on several threads) may lower it, and
  /// a sweep that seeks the smallest score may leave out candidates that cannot come below
  /// it (see `KsScoring::decisive_only`).
  std::atomic<double>* smallest_found = nullptr;
  /// The node's memo, when the search gives one; a sweep without it works alone.
  NodeMemo* memo = nullptr;
};

/// A candidate as a tree that keeps its children's scores reads it: the rows of each side
/// (x rows), each side's score where the tree asks for one, and the split score.
struct SplitSides {
  std::int64_t left_rows = 0;
  std::int64_t right_rows = 0;
  bool left_scored = false;
  bool right_scored = false;
  std::optional<double> left;
  std::optional<double> right;
  std::optional<double> split;
};

/// Which of two side scores a split takes: a side without a score or with NaN gives way to
/// the other, else the greater (`maximize`) or the smaller, the left one on ties.
enum class BetterSide { kLeft, kRight };
BetterSide better_side(std::optional<double> left, std::optional<double> right, bool maximize);

/// The split score of `sides` from its side scores: the better of the scored sides.
std::optional<double> better_side_score(const SplitSides& sides, bool maximize);

/// A candidate of the dataset trees before its sides are scored: its rows on each side and
/// which sides take a score. None when a side holds under two rows; else a side that
/// reaches `min_samples`, or both when both or neither do.
SplitSides sides_to_score(std::int64_t left_rows, std::int64_t right_rows, std::int64_t min_samples);

/// Scores the continuous candidates of one column, called with ascending split values.
class ContinuousSweep {
 public:
  virtual ~ContinuousSweep() = default;
  /// Told once, before the first score, how many x rows lie left of each candidate (in
  /// ascending order), for sweeps that score all the cuts at once.
  virtual void plan(std::span<const std::size_t> /*x_lefts*/) {}
  /// The same for sides laid out by cut (see `SplitSweeper::slotted_sides`), told the y rows
  /// left of each candidate as well; by default as `plan`.
  virtual void plan_cuts(std::span<const std::size_t> x_lefts, std::span<const std::size_t> /*y_lefts*/) {
    plan(x_lefts);
  }
  /// The score of "value <= split_value": the left side is x.rows[0, x_left) and
  /// y.rows[0, y_left) of the sides the sweep was made with.
  virtual std::optional<double> score(double split_value, std::size_t x_left, std::size_t y_left) = 0;
  /// The candidate's sides; a sweep that knows only the split score reports just that.
  virtual SplitSides sides(double split_value, std::size_t x_left, std::size_t y_left) {
    SplitSides out;
    out.split = score(split_value, x_left, y_left);
    return out;
  }
};

/// Scores the categorical candidates of one column, in ascending category order.
class CategoricalSweep {
 public:
  virtual ~CategoricalSweep() = default;
  /// Told once, before the first score, each x group's y group (as `score` will be told
  /// them), for sweeps that score all the categories at once.
  virtual void plan(std::span<const std::optional<std::size_t>> /*y_groups*/) {}
  /// The score of "value == key of x group `x_group`"; `y_group` is the same category's
  /// group among the y rows, or nothing when no y row holds it.
  virtual std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) = 0;
};

/// One side of a node as a sweep by slots reads it: the side's rows (`positions`, frame
/// positions) and, for each, its slot between the cuts, `slot_of_rank[ranks[row]]` (a
/// negative rank: the value is missing, and the row is on neither side). Slot j holds the
/// values in (cut j-1, cut j]; the last slot, `slots - 1`, the values above every cut.
struct RankedSlots {
  std::span<const std::int64_t> positions;
  RankList::View ranks;
  std::span<const std::uint32_t> slot_of_rank;
  std::size_t slots = 0;
  /// The rows with a present value.
  std::size_t present = 0;
};

/// What a native concrete tree implements to take the native search. For a tree without
/// disjoint masks the y side is the x side (the same object). The engine may ask for the
/// sweeps of several columns of one node from several threads at once; each sweep is then
/// used by one thread only.
class SplitSweeper {
 public:
  virtual ~SplitSweeper() = default;
  /// Whether this sweeper's continuous sweeps read only which rows lie left of each cut:
  /// neither the order of the rows between two cuts nor the sides' `values`. The engine
  /// then lays the sides out by cut (rows in frame order between two candidates) instead of
  /// sorting them, and tells the sweep both sides' cuts through `plan_cuts`.
  virtual bool slotted_sides() const { return false; }
  /// Whether this sweeper's continuous sweeps can also be made from each side's rows and
  /// their slots (`slot_sweep`), with no side laid out at all: for scores that add up per
  /// slot (counts). Only asked of a sweeper with `slotted_sides`.
  virtual bool sweeps_slots() const { return false; }
  /// That sweep, for a sweeper that `sweeps_slots`; its `score` is told the rows left of
  /// each cut as with laid-out sides.
  virtual std::unique_ptr<ContinuousSweep> slot_sweep(const SweepNode& /*node*/, const RankedSlots& /*x*/,
                                                      const RankedSlots& /*y*/) const {
    return nullptr;
  }
  virtual std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                            const SortedSide& y) const = 0;
  virtual std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                              const GroupedSide& y) const = 0;
};

// The declarations of a tree that is its own `SplitSweeper`: the sweeper it answers (itself,
// or none when the native path may not run) and its two sweeps.
#define PELLAR_SPLIT_SWEEPER_OPERATIONS                                                                              \
  const SplitSweeper* split_sweeper() const override;                                                                \
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x, const SortedSide& y) \
      const override;                                                                                                \
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,                   \
                                                      const GroupedSide& y) const override

/// The candidates of one column and their scores, in candidate order.
struct ColumnSweep {
  bool categorical = false;
  /// Categorical: the distinct category keys of the x rows (a missing value is none).
  std::vector<double> keys;
  /// Continuous: the candidates with their quantile grid.
  ContinuousCandidates continuous;
  std::vector<std::optional<double>> scores;
};

/// How a category key of the x column reads in the y column, for disjoint masks over two
/// frames whose object columns are encoded each on its own: by x code (`by_code[code]`),
/// else by value (`by_value`); a key without an entry holds no y row (NaN). Empty: the two
/// columns share their keys.
struct KeyTranslation {
  std::vector<double> by_code;
  std::unordered_map<double, double> by_value;
  bool active = false;
  double operator()(double key) const;
};

/// Sorts or groups the node's column `x_column` (and `y_column` for disjoint masks), lists
/// the candidates and scores each with `sweeper`. Pure native work.
ColumnSweep sweep_column(const SplitSweeper& sweeper, const SweepNode& node, const TreeColumn& x_column,
                         const TreeColumn& y_column, bool categorical, std::int64_t min_samples,
                         const KeyTranslation* y_keys = nullptr);

/// The sides of each of `thresholds` (in any order, none NaN; answered in that order) for
/// the node's rows of a column given as one value per row of the x frame (`x_values`) and
/// of the y frame (`y_values`, read only for disjoint nodes). The candidates being known,
/// the sides are not sorted: each present row goes to the slot of the first threshold at
/// or above its value (or past the last), rows in row order within a slot, so that
/// rows[0, left) is exactly each candidate's left side; `values` stay empty. The sweep is
/// asked only at those boundaries, in ascending order.
std::vector<SplitSides> sweep_thresholds(const SplitSweeper& sweeper, const SweepNode& node, RowValues x_values,
                                         RowValues y_values, std::span<const double> thresholds);

/// The distinct present keys of the column at `positions`, ascending, and whether any value
/// there is missing.
std::vector<double> distinct_keys(const TreeColumn& column, std::span<const std::int64_t> positions, bool& has_missing);

/// The number of distinct present keys of the column over its first `rows` rows.
std::size_t distinct_present(const TreeColumn& column, std::int64_t rows);

/// The present values of the column at `positions`, ascending.
std::vector<double> sorted_values(const TreeColumn& column, std::span<const std::int64_t> positions);

}  // namespace pellar::core::algorithms
