#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/eda_segment_names.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::eda {

// The split search of an EDA node: the candidates of each column at the node, and, for the
// built-in metrics, every column's candidates scored by one sweep and the best one chosen.

/// The candidates of a categorical column at a node: the first row of each distinct key in
/// row order (a missing value counting as one key), and each key's number of rows.
struct CategoryCandidates {
  std::vector<std::int64_t> first_rows;
  std::vector<double> keys;  // NaN for the missing value
  std::vector<std::int64_t> counts;
};

CategoryCandidates category_candidates(const TreeColumn& column, std::span<const std::int64_t> node_rows);

/// The candidates of a continuous column at a node: the distinct quantiles of its present
/// values at the node's levels, or, when these give a single value, every distinct present
/// value (each with the first row holding it, whose own value is the candidate).
struct ThresholdCandidates {
  bool searched = false;  // more than one distinct value, a missing value counting as one
  double step = 0.0;
  std::vector<double> values;      // ascending
  std::vector<std::int64_t> rows;  // with every distinct value: the row of each value
  /// The node's present values, and how many of them lie at or below each of `values`: the
  /// sizes of a candidate's sides, kept in place of the sorted values themselves, which the
  /// search would otherwise hold (a double per row and column) while it sweeps.
  std::int64_t present = 0;
  std::vector<std::int64_t> at_or_below;
};

ThresholdCandidates threshold_candidates(const TreeColumn& column, std::span<const std::int64_t> node_rows,
                                         std::int64_t min_samples, std::int64_t number_of_samples);

/// The sides of a categorical candidate (its key; NaN for the missing value): the node's rows
/// of that key on the left, every other row (missing values included) on the right.
std::pair<RowMask, RowMask> category_sides(const TreeColumn& column, const RowMask& rows, double key);

/// The sides of a continuous candidate: the present rows with value <= `value` on the left,
/// those with value > `value` on the right (a missing value is on neither side).
std::pair<RowMask, RowMask> threshold_sides(const TreeColumn& column, const RowMask& rows, double value);

/// The children of a split of `rows` made in place (`RowMask::partition`): the sides of
/// `category_sides` (`categorical`, by the key `value`) or of `threshold_sides`, as ranges of
/// `rows`' list; nothing is changed, and both sides are empty, when one side would be.
std::pair<RowMask, RowMask> split_in_place(const TreeColumn& column, const RowMask& rows, bool categorical,
                                           double value);

/// The two children of a split: each side's segment name (the parent's joined with the
/// side's clause) and structured condition.
struct ChildRules {
  std::string names[2];
  EdaCondition conditions[2];
};

/// The clause a segment name reads for `condition`: column, operator and value, a text value
/// quoted after "==" and "!=" (a categorical column's), numbers and truth values bare.
std::string eda_clause(const EdaCondition& condition);

/// The children's rules of a split of `column` at a value shown as `text` (`is_text` when the
/// value is a text): "== / !=" with the value quoted for a categorical column, "<= / >" else.
ChildRules child_rules(const std::string& parent_name, const std::string& column, bool categorical,
                       const std::string& text, bool is_text);

/// How the node's search reads a column.
enum class EdaColumnKind : std::uint8_t { kSkipped, kCategorical, kContinuous };

/// The node whose split is searched.
struct EdaSearchNode {
  const RowMask& rows;
  std::int64_t min_samples = 0;
  std::int64_t number_of_samples = 0;
  /// The rows of the tree's frame.
  std::int64_t table_rows = 0;
};

/// The best split of a sweep: the first of equal scores in the search's order.
struct SweptSplit {
  double score = -std::numeric_limits<double>::infinity();
  /// The column, none when no column had two candidates.
  std::optional<std::size_t> column;
  /// The row whose value is the split value, or else the threshold `value`.
  std::optional<std::int64_t> value_row;
  double value = 0.0;
  std::int64_t splits_compared = 0;
  /// The sides a full metric call would have scored (both sides of 2 rows or more).
  std::int64_t scored_sides = 0;
};

/// Scores every candidate of `columns` (read as `kinds` tells) at `node` under the built-in
/// metric of `shared`, one sweep per column (several columns at once on a large node).
/// TypeMismatch when a continuous column holds texts (named by `names`).
SweptSplit swept_best_split(const EdaShared& shared, std::span<const TreeColumn* const> columns,
                            std::span<const EdaColumnKind> kinds, std::span<const std::string> names,
                            const EdaSearchNode& node);

}  // namespace pellar::core::algorithms::eda
