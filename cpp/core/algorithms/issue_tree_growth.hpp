#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "core/algorithms/issue_scores.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/segment_node.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {

// Growth of a recursive bias issue tree without the interpreter: the same nodes, scores,
// splits and children as growth through the tree's operations, for the built-in trees and
// measures. The caller makes the node objects afterwards, in the order of `nodes`.

/// How the split search sees one column of the table.
struct GrowthColumn {
  const TreeColumn* column = nullptr;
  /// Tried as categorical (one child per value), else as continuous when `continuous`.
  bool categorical = false;
  bool continuous = false;
  /// For a categorical column, optionally: dense codes of its keys (-1 missing) and their
  /// count, which group a node's rows without hashing.
  std::span<const std::int32_t> codes;
  std::int32_t categories = 0;
};

struct GrowthSettings {
  std::int64_t min_samples = 2;
  std::int64_t max_depth = -1;
  double threshold = 0.5;
};

/// The best split of a node as the search finds it: its score, the column (-1 none) and
/// the split keys (a categorical column's distinct keys in order of first appearance, a
/// missing value as NaN, or the one continuous value).
struct FoundSplit {
  double score = -std::numeric_limits<double>::infinity();
  std::int64_t column = -1;
  bool categorical = false;
  std::vector<double> keys;
  /// The candidate sides the search compared (a categorical column's values, two sides for
  /// each continuous cut), over every column: the number the split was chosen among.
  std::int64_t sides_compared = 0;
};

/// A node as growth leaves it: the engine's node (its rows and depth; its rule is left
/// empty, for the caller writes split values as the tree's encoders name them) and what
/// growth found there.
struct GrownNode {
  SegmentNode segment;
  double score = 0.0;
  /// Whether the node was split at all (its split was looked for) and what was found.
  bool searched = false;
  FoundSplit split;
  std::vector<std::size_t> children;
  /// The candidate sides the searches of the node's ancestors compared on the way to it
  /// (0 for the grown subtree's root).
  std::int64_t sides_before = 0;
};

/// The distinct keys of `column` at `positions` in order of first appearance (a missing
/// value once, as NaN).
std::vector<double> keys_in_order(const TreeColumn& column, std::span<const std::int64_t> positions);

/// The candidate sides a categorical column of distinct `keys` offers a split search: one
/// per present value (the missing value's group holds no row).
std::int64_t categorical_sides(std::span<const double> keys);

/// The candidate sides a continuous column offers: both sides of each of its `cuts`.
constexpr std::int64_t continuous_sides(std::size_t cuts) { return 2 * static_cast<std::int64_t>(cuts); }

/// The best split of the node `rows` over `columns` (in column order, strict improvement).
FoundSplit best_issue_split(const IssueScoring& scoring, std::span<const GrowthColumn> columns, const RowMask& rows);

/// Grows the subtree of a node (already scored, at `depth`) depth first; nodes[0] is that
/// node, the others follow in creation order.
std::vector<GrownNode> grow_issue_tree(const IssueScoring& scoring, std::span<const GrowthColumn> columns,
                                       const GrowthSettings& settings, std::shared_ptr<const RowMask> rows,
                                       double score, std::int64_t depth);

}  // namespace pellar::core::algorithms
