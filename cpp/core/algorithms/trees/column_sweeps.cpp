/*
 * Runs a node's planned column sweeps and writes the log lines that describe continuous
 * candidates. sweep_planned sets up the state the sweeps share, and for_each_column decides
 * whether they run on several threads or in order. Each result is stored in its own plan entry, so
 * the plan's order survives whichever sweep finishes first.
 */
#include "core/algorithms/trees/column_sweeps.hpp"

#include <atomic>
#include <limits>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/value_text.hpp"

namespace pellar::core::algorithms::trees {

namespace {

std::string value_counts_text(const std::vector<std::pair<double, std::int64_t>>& counts) {
  std::string out = "{";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ", ";
    common::append_float_text(out, counts[i].first);
    out += ": " + std::to_string(counts[i].second);
  }
  return out + "}";
}

}  // namespace

void check_split_column(const TreeColumn& column, bool categorical, bool continuous, const std::string& name) {
  // Categorical wins when both flags are set: such a column must be ordered but may hold texts.
  if (categorical && !column.ordered) {
    throw common::TypeMismatch("the values of column " + name + " do not compare with each other");
  }
  if (continuous && !categorical && !column.numeric) {
    throw common::TypeMismatch("continuous column " + name + " holds texts");
  }
}

void sweep_planned(const SplitSweeper& sweeper, const RowMask& x_rows, const RowMask& y_rows, bool disjoint,
                   std::int64_t min_samples, std::int64_t node_samples, std::span<PlannedSweep> plan) {
  // The smallest score yet of any column, which sweeps that seek it share.
  std::atomic<double> smallest_found{std::numeric_limits<double>::infinity()};
  // The memo and the smallest score live on this frame and are lent to every sweep by pointer, so
  // they belong to one node and must not be kept after the call.
  NodeMemo memo;
  const SweepNode node{x_rows, y_rows, disjoint, &smallest_found, &memo};
  for_each_column(plan.size(), node_samples, [&](std::size_t k) {
    PlannedSweep& entry = plan[k];
    // An entry that is not searched keeps its default result, and its column pointers are not
    // followed, so they may be null.
    if (!entry.searched) return;
    entry.swept = sweep_column(sweeper, node, *entry.x_column, *entry.y_column, entry.categorical, min_samples,
                               entry.y_keys.active ? &entry.y_keys : nullptr);
  });
}

void for_each_column(std::size_t count, std::int64_t node_samples, const std::function<void(std::size_t)>& body) {
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) body(k);
  };
  // `body` must bear concurrent calls for different k. A single column stays on the calling thread
  // however many rows the node has.
  if (count > 1 && node_samples >= kParallelSweepRows) {
    common::parallel_blocks(count, 1, run);
  } else {
    run(0, count);
  }
}

std::vector<std::string> continuous_candidate_lines(const std::string& name, const ContinuousCandidates& candidates) {
  std::vector<std::string> lines;
  lines.push_back("Quantile Step = " + common::float_text(candidates.grid.step));
  lines.push_back("Quantiles = " + common::float_list_text(candidates.grid.points));
  // The value counts are written only when the median equals the maximum, between the quantiles
  // and the split values.
  if (candidates.median_at_maximum) {
    lines.push_back("Split Issues on " + name + " = " + value_counts_text(candidates.value_counts));
  }
  lines.push_back(name + " split values =  " + common::float_list_text(candidates.values) + " , " +
                  std::to_string(candidates.values.size()));
  return lines;
}

}  // namespace pellar::core::algorithms::trees
