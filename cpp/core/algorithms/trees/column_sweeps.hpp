#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// The split search of a segment tree's node over its columns, when a built-in sweeper
// scores the candidates: the columns are planned in order, then swept (in parallel on large
// nodes), then read back in column order, so that ties and log lines come out as a search
// through the tree's operations writes them.

/// One column of a node's search: which column, how it is split, and once swept its
/// candidates and their scores.
struct PlannedSweep {
  std::size_t column = 0;
  bool categorical = false;
  /// False for a column that is neither categorical nor continuous (nothing to sweep).
  bool searched = false;
  const TreeColumn* x_column = nullptr;
  /// The column in the y frame (the x column itself unless the masks are disjoint).
  const TreeColumn* y_column = nullptr;
  KeyTranslation y_keys;
  ColumnSweep swept;
};

/// Nodes of at least this many rows sweep their columns in parallel.
inline constexpr std::int64_t kParallelSweepRows = 8192;

/// Runs `body(k)` for each of `count` columns of a node of `node_samples` rows: on several
/// threads when the node is large enough, else in order on the calling thread.
void for_each_column(std::size_t count, std::int64_t node_samples, const std::function<void(std::size_t)>& body);

/// Refuses (TypeMismatch) a categorical column whose values do not compare with each other
/// and a continuous column that holds texts.
void check_split_column(const TreeColumn& column, bool categorical, bool continuous, const std::string& name);

/// Sweeps each searched column of `plan` over the node's rows (`node_samples` of them),
/// sharing one memo and the smallest score found among the columns.
void sweep_planned(const SplitSweeper& sweeper, const RowMask& x_rows, const RowMask& y_rows, bool disjoint,
                   std::int64_t min_samples, std::int64_t node_samples, std::span<PlannedSweep> plan);

/// The debug lines that describe a continuous column's candidates, in the order written.
std::vector<std::string> continuous_candidate_lines(const std::string& name, const ContinuousCandidates& candidates);

}  // namespace pellar::core::algorithms::trees
