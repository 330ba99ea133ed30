/*
 * Plans a flush's inserts in three passes: a walk that collects the new nodes, a sort by table
 * rank, and a cut into runs.
 */
#include "core/db/flush_plan.hpp"

#include <algorithm>

namespace pellar::core::db {

InsertPlan insert_plan(const std::vector<FlushNode>& nodes, std::span<const std::size_t> roots) {
  InsertPlan plan;
  // Pushed in reverse, so that nodes pop in the order they are listed.
  std::vector<std::size_t> stack(roots.rbegin(), roots.rend());
  std::vector<bool> seen(nodes.size(), false);
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    // A node with several holders, or in a cycle, is pushed repeatedly; only its first pop counts.
    if (seen[node]) continue;
    seen[node] = true;
    // A stored node is not inserted, yet what it holds is still walked, since new nodes may hang
    // from it.
    if (!nodes[node].persistent) plan.order.push_back(node);
    const std::vector<std::size_t>& related = nodes[node].related;
    stack.insert(stack.end(), related.rbegin(), related.rend());
  }
  std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) {
    return flush_rank(nodes[a].table->name) < flush_rank(nodes[b].table->name);
  });
  // Tables A, A, B give the groups [0, 2) and [2, 3).
  for (std::size_t begin = 0; begin < plan.order.size();) {
    const TableSpec* table = nodes[plan.order[begin]].table;
    std::size_t end = begin;
    while (end < plan.order.size() && nodes[plan.order[end]].table == table) ++end;
    plan.groups.push_back({table, begin, end});
    begin = end;
  }
  return plan;
}

}  // namespace pellar::core::db
