#include "core/algorithms/issue_tree_growth.hpp"

#include <unordered_map>

#include "common/parallel.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/trees/stop_rules.hpp"

namespace pellar::core::algorithms {

namespace {

// Nodes of at least this many rows search their columns in parallel.
constexpr std::int64_t kParallelRows = 8192;

// The rows of each distinct key of `column` at `positions`, keys in order of first
// appearance; the missing value's group (NaN key) holds no row, as equality never holds.
void group_in_order(const TreeColumn& column, std::span<const std::int64_t> positions, std::vector<double>& keys,
                    std::vector<std::vector<std::int64_t>>& groups) {
  std::unordered_map<double, std::size_t> index;
  bool missing_seen = false;
  for (std::int64_t row : positions) {
    const double key = column.key(row);
    if (TreeColumn::is_missing(key)) {
      if (!missing_seen) {
        missing_seen = true;
        keys.push_back(key);
        groups.emplace_back();
      }
      continue;
    }
    auto [found, inserted] = index.try_emplace(key, keys.size());
    if (inserted) {
      keys.push_back(key);
      groups.emplace_back();
    }
    groups[found->second].push_back(row);
  }
}

// The same grouping through dense codes.
void group_by_codes(const GrowthColumn& entry, std::span<const std::int64_t> positions, std::vector<double>& keys,
                    std::vector<std::vector<std::int64_t>>& groups) {
  std::vector<std::int32_t> slot(static_cast<std::size_t>(entry.categories), -1);
  bool missing_seen = false;
  for (std::int64_t row : positions) {
    const std::int32_t code = entry.codes[static_cast<std::size_t>(row)];
    if (code < 0) {
      if (!missing_seen) {
        missing_seen = true;
        keys.push_back(TreeColumn::missing_key());
        groups.emplace_back();
      }
      continue;
    }
    std::int32_t& index = slot[static_cast<std::size_t>(code)];
    if (index < 0) {
      index = static_cast<std::int32_t>(keys.size());
      keys.push_back(entry.column->key(row));
      groups.emplace_back();
    }
    groups[static_cast<std::size_t>(index)].push_back(row);
  }
}

// One column's best candidate (the first strictly best one), or none.
FoundSplit column_split(const IssueScoring& scoring, const GrowthColumn& entry, std::int64_t column_index,
                        const RowMask& rows) {
  FoundSplit best;
  if (entry.categorical) {
    std::vector<double> keys;
    std::vector<std::vector<std::int64_t>> groups;
    if (entry.codes.empty()) {
      group_in_order(*entry.column, rows.positions(), keys, groups);
    } else {
      group_by_codes(entry, rows.positions(), keys, groups);
    }
    if (keys.size() <= 1) return best;
    best.score = issue_categorical_score(scoring, groups);
    best.column = column_index;
    best.categorical = true;
    best.keys = std::move(keys);
    return best;
  }
  if (!entry.continuous) return best;
  const SortedSide side = sort_side(*entry.column, rows);
  const ContinuousCandidates candidates = linear_quantile_candidates(side.values, scoring.min_samples, rows.count());
  if (candidates.values.empty()) return best;
  std::vector<std::size_t> cuts;
  cuts.reserve(candidates.values.size());
  for (double value : candidates.values) cuts.push_back(side.left_count(value));
  const std::vector<double> scores = issue_continuous_scores(scoring, side.rows, cuts);
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k] > best.score) {
      best.score = scores[k];
      best.column = column_index;
      best.keys = {candidates.values[k]};
    }
  }
  return best;
}

}  // namespace

std::vector<double> keys_in_order(const TreeColumn& column, std::span<const std::int64_t> positions) {
  std::vector<double> keys;
  std::vector<std::vector<std::int64_t>> groups;
  group_in_order(column, positions, keys, groups);
  return keys;
}

FoundSplit best_issue_split(const IssueScoring& scoring, std::span<const GrowthColumn> columns, const RowMask& rows) {
  std::vector<FoundSplit> found(columns.size());
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      found[j] = column_split(scoring, columns[j], static_cast<std::int64_t>(j), rows);
    }
  };
  if (columns.size() > 1 && rows.count() >= kParallelRows) {
    common::parallel_blocks(columns.size(), 1, run);
  } else {
    run(0, columns.size());
  }
  FoundSplit best;
  for (FoundSplit& candidate : found) {
    if (candidate.column >= 0 && candidate.score > best.score) best = std::move(candidate);
  }
  return best;
}

std::vector<GrownNode> grow_issue_tree(const IssueScoring& scoring, std::span<const GrowthColumn> columns,
                                       const GrowthSettings& settings, std::shared_ptr<const RowMask> rows,
                                       double score, std::int64_t depth) {
  std::vector<GrownNode> nodes;
  nodes.push_back(GrownNode{SegmentNode(std::move(rows), nullptr, depth, ""), score, false, {}, {}});
  // A frame of the work stack: a node whose children are made one at a time, each child's
  // subtree grown before its next sibling is made (the order of recursive construction).
  struct Frame {
    std::size_t node = 0;
    std::vector<std::shared_ptr<const RowMask>> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto expand = [&](std::size_t index) {
    GrownNode& node = nodes[index];
    const RowMask& rows = node.segment.x_rows();
    const std::int64_t n = rows.count();
    if (n < settings.min_samples || node.score > settings.threshold) return;
    node.searched = true;
    node.split = best_issue_split(scoring, columns, rows);
    const bool stop =
        trees::recursive_stops(settings.min_samples, settings.max_depth, n, node.segment.depth, node.score) ||
        node.split.score == 0.0;
    if (stop || node.split.column < 0 || node.split.keys.empty()) return;
    const TreeColumn& column = *columns[static_cast<std::size_t>(node.split.column)].column;
    Frame frame;
    frame.node = index;
    if (node.split.categorical) {
      for (double key : node.split.keys) {
        frame.children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kEq, key)));
      }
    } else {
      const double key = node.split.keys.front();
      frame.children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kLe, key)));
      frame.children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kGt, key)));
    }
    // A split keeping every row in one child would repeat the node forever.
    for (const auto& child : frame.children) {
      if (child->count() == n) return;
    }
    stack.push_back(std::move(frame));
  };
  expand(0);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    std::shared_ptr<const RowMask> child_rows = frame.children[frame.next++];
    const std::size_t parent = frame.node;
    const std::size_t index = nodes.size();
    const double child_score = issue_score(scoring, child_rows->positions());
    const bool build = child_rows->count() >= settings.min_samples;
    const std::int64_t child_depth = nodes[parent].segment.depth + 1;
    nodes.push_back(
        GrownNode{SegmentNode(std::move(child_rows), nullptr, child_depth, ""), child_score, false, {}, {}});
    nodes[parent].children.push_back(index);
    if (build) expand(index);  // may push this child's frame on top of its parent's
  }
  return nodes;
}

}  // namespace pellar::core::algorithms
