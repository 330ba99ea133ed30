/*
 * Holds an RCA plan's edges as a graph of numbered nodes and answers questions about successors,
 * edge options and cycles. The constructor gives each label a number; `labels_` and `out_` are
 * indexed by it and `index_` maps the label back to it, so the three must grow together. The other
 * methods only read these tables. `add_terminal_edges` stands apart and works on a plain edge list
 * without a graph.
 */
#include "engine/entities/rca_config/rca_graph.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace pellar::engine::entities::rca_config {

RcaGraph::RcaGraph(const std::vector<RcaEdge>& edges) {
  auto node = [this](const std::string& label) {
    auto [it, added] = index_.try_emplace(label, labels_.size());
    if (added) {
      labels_.push_back(label);
      out_.emplace_back();
    }
    return it->second;
  };
  for (const RcaEdge& edge : edges) {
    std::size_t source = node(edge.source);
    std::size_t target = node(edge.target);
    TransitionOptions options = edge.options.value_or(TransitionOptions{});
    // Taken after both `node` calls, since a new label can make `out_` reallocate and leave an
    // earlier reference dangling.
    auto& out = out_[source];
    auto existing = std::find_if(out.begin(), out.end(), [&](const OutEdge& e) { return e.target == target; });
    if (existing != out.end()) {
      // The last occurrence replaces the options whole: (a, b) with options, then (a, c), then (a,
      // b) without options leaves b before c, with default options on b.
      existing->options = options;
    } else {
      out.push_back({target, options});
    }
  }
}

std::optional<std::size_t> RcaGraph::index(const std::string& label) const {
  auto it = index_.find(label);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> RcaGraph::successors(const std::string& label) const {
  std::vector<std::string> out;
  if (auto node = index(label)) {
    for (const OutEdge& e : out_[*node]) out.push_back(labels_[e.target]);
  }
  return out;
}

// Grouped by source, not in input order: (a, b), (b, c), (a, d) come back as (a, b), (a, d), (b,
// c).
std::vector<std::pair<std::string, std::string>> RcaGraph::edges() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t v = 0; v < labels_.size(); ++v) {
    for (const OutEdge& e : out_[v]) out.emplace_back(labels_[v], labels_[e.target]);
  }
  return out;
}

const TransitionOptions* RcaGraph::edge_options(const std::string& source, const std::string& target) const {
  auto from = index(source);
  auto to = index(target);
  if (!from || !to) return nullptr;
  for (const OutEdge& e : out_[*from]) {
    if (e.target == *to) return &e.options;
  }
  return nullptr;
}

std::vector<std::string> RcaGraph::find_cycle() const {
  // Tarjan's strongly connected components, iterative so that a long chain sent in a
  // request cannot exhaust the native stack.
  const std::size_t n = labels_.size();
  constexpr std::size_t kUnvisited = static_cast<std::size_t>(-1);
  std::vector<std::size_t> order(n, kUnvisited);
  std::vector<std::size_t> low(n, 0);
  std::vector<std::size_t> component(n, kUnvisited);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // (node, next out-edge)
  std::size_t counter = 0;
  std::size_t components = 0;
  std::vector<std::size_t> component_size;

  for (std::size_t root = 0; root < n; ++root) {
    if (order[root] != kUnvisited) continue;
    calls.push_back({root, 0});
    order[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!calls.empty()) {
      // These refer into `calls` and dangle after a push or pop, so `next` is advanced before the
      // push and `v` is copied before the pop.
      auto& [v, next] = calls.back();
      if (next < out_[v].size()) {
        std::size_t w = out_[v][next++].target;
        if (order[w] == kUnvisited) {
          order[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          calls.push_back({w, 0});
        } else if (on_stack[w]) {
          // A visited node that has left the stack belongs to a finished component; counting it
          // would merge separate components.
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      std::size_t finished = v;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[finished]);
      // Nothing reached from here leads to an earlier open node, so `finished` was the first
      // visited of its component and the other members lie above it on the stack.
      if (low[finished] == order[finished]) {
        std::size_t size = 0;
        std::size_t w = 0;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = components;
          ++size;
        } while (w != finished);
        component_size.push_back(size);
        ++components;
      }
    }
  }

  for (std::size_t start = 0; start < n; ++start) {
    // A single node can have no cycle but a self-loop, which `self_loops` reports. In a larger
    // component every node lies on a cycle, so the search below runs for one start at most.
    if (component_size[component[start]] < 2) continue;
    // Breadth-first search inside the component for the shortest way back to `start`.
    std::vector<std::size_t> previous(n, kUnvisited);
    std::vector<std::size_t> queue{start};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      std::size_t v = queue[head];
      for (const OutEdge& edge : out_[v]) {
        std::size_t w = edge.target;
        if (component[w] != component[start] || w == v) continue;
        if (w == start) {
          std::vector<std::string> cycle;
          // `previous` of `start` stays unvisited and ends this walk back. With edges (b, c) and
          // (c, b) and start b, the walk gives c, b, and reversing gives b, c.
          for (std::size_t u = v; u != kUnvisited; u = previous[u]) cycle.push_back(labels_[u]);
          std::reverse(cycle.begin(), cycle.end());
          return cycle;
        }
        if (previous[w] == kUnvisited && w != start) {
          previous[w] = v;
          queue.push_back(w);
        }
      }
    }
  }
  return {};
}

std::vector<std::string> RcaGraph::self_loops() const {
  std::vector<std::string> loops;
  for (std::size_t v = 0; v < labels_.size(); ++v) {
    for (const OutEdge& edge : out_[v]) {
      if (edge.target == v) loops.push_back(labels_[v]);
    }
  }
  return loops;
}

std::vector<RcaEdge> add_terminal_edges(std::vector<RcaEdge> edges) {
  std::unordered_set<std::string> sources;
  for (const RcaEdge& edge : edges) sources.insert(edge.source);
  std::unordered_set<std::string> added;
  std::vector<std::string> sinks;
  for (const RcaEdge& edge : edges) {
    for (const std::string* label : {&edge.source, &edge.target}) {
      if (*label != kTerminalLabel && !sources.contains(*label) && added.insert(*label).second) sinks.push_back(*label);
    }
  }
  // Appended after the scan, as growing `edges` inside it would invalidate the iteration. (a, b),
  // (b, c) gains (c, T) alone, since b is a source; a second run adds nothing.
  for (std::string& label : sinks) edges.push_back({std::move(label), kTerminalLabel, std::nullopt});
  return edges;
}

}  // namespace pellar::engine::entities::rca_config
