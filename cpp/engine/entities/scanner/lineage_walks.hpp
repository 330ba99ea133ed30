#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pellar::engine::entities::scanner {

// Walks over the parent links of a lineage. A graph type `G` offers:
//   using Node = ...;               a cheap handle, copied freely
//   struct Hash; struct Equal;      the identity of nodes (equal nodes are one node)
//   template <class F> static void for_each_parent(const Node&, F&& visit);
// Every walk keeps an explicit stack (never recursion) and a visited set, so long or
// looping lineages neither exhaust the call stack nor loop.

template <class G>
using NodeSet = std::unordered_set<typename G::Node, typename G::Hash, typename G::Equal>;
template <class G, class V>
using NodeMap = std::unordered_map<typename G::Node, V, typename G::Hash, typename G::Equal>;

/// Every node reachable over one or more parent links, with the least number of links.
template <class G>
NodeMap<G, std::size_t> ancestor_distances(const typename G::Node& start) {
  NodeMap<G, std::size_t> distance;
  std::vector<std::pair<typename G::Node, std::size_t>> stack;
  distance.emplace(start, 0);
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    auto [current, depth] = stack.back();
    stack.pop_back();
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      auto found = distance.find(parent);
      if (found == distance.end()) {
        distance.emplace(parent, depth + 1);
        stack.emplace_back(parent, depth + 1);
      } else if (depth + 1 < found->second) {
        found->second = depth + 1;
        stack.emplace_back(parent, depth + 1);
      }
    });
  }
  distance.erase(start);
  return distance;
}

/// Whether `candidate` is reachable from `start` over one or more parent links.
template <class G>
bool is_descendant(const typename G::Node& start, const typename G::Node& candidate) {
  typename G::Equal equal;
  if (equal(start, candidate)) return false;
  NodeSet<G> visited;
  std::vector<typename G::Node> stack{start};
  while (!stack.empty()) {
    typename G::Node current = stack.back();
    stack.pop_back();
    if (equal(current, candidate)) return true;
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      if (visited.insert(parent).second) stack.push_back(parent);
    });
  }
  return false;
}

/// The members that are reachable over one or more parent links from some member.
template <class G>
std::vector<typename G::Node> redundant_members(const std::vector<typename G::Node>& members) {
  NodeSet<G> member_set(members.begin(), members.end());
  NodeSet<G> redundant;
  std::vector<typename G::Node> order;
  for (const auto& candidate : members) {
    NodeSet<G> visited;
    std::vector<typename G::Node> stack{candidate};
    while (!stack.empty()) {
      typename G::Node current = stack.back();
      stack.pop_back();
      G::for_each_parent(current, [&](const typename G::Node& parent) {
        if (member_set.count(parent) != 0 && redundant.insert(parent).second) order.push_back(parent);
        if (visited.insert(parent).second) stack.push_back(parent);
      });
    }
  }
  return order;
}

/// The common ancestors of `a` and `b` that are no ancestor of another common ancestor;
/// `a` alone when the two are equal.
template <class G>
std::vector<typename G::Node> lowest_common_ancestors(const typename G::Node& a, const typename G::Node& b) {
  typename G::Equal equal;
  if (equal(a, b)) return {a};
  auto of_a = ancestor_distances<G>(a);
  auto of_b = ancestor_distances<G>(b);
  std::vector<typename G::Node> common;
  for (const auto& [node, distance] : of_a) {
    if (of_b.count(node) != 0) common.push_back(node);
  }
  auto redundant_list = redundant_members<G>(common);
  NodeSet<G> redundant(redundant_list.begin(), redundant_list.end());
  std::vector<typename G::Node> lowest;
  for (const auto& node : common) {
    if (redundant.count(node) == 0) lowest.push_back(node);
  }
  return lowest;
}

/// The nodes strictly inside a parent path from `start` up to `target`.
template <class G>
std::vector<typename G::Node> nodes_between(const typename G::Node& start, const typename G::Node& target) {
  typename G::Equal equal;
  if (equal(start, target)) return {};
  NodeSet<G> collected;
  std::vector<typename G::Node> order;
  std::vector<typename G::Node> stack{start};
  while (!stack.empty()) {
    typename G::Node current = stack.back();
    stack.pop_back();
    if (equal(current, target)) continue;
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      if (collected.insert(parent).second) {
        order.push_back(parent);
        stack.push_back(parent);
      }
    });
  }
  std::vector<typename G::Node> between;
  for (const auto& node : order) {
    if (is_descendant<G>(node, target)) between.push_back(node);
  }
  return between;
}

/// The ancestry of `start` for its lineage text: every node reached (each once, in the
/// order first met) and one (child, parent) pair per distinct parent link among them.
template <class G>
struct LineageCollection {
  std::vector<typename G::Node> nodes;
  std::vector<std::pair<typename G::Node, typename G::Node>> edges;
};

template <class G>
LineageCollection<G> collect_lineage(const typename G::Node& start) {
  LineageCollection<G> result;
  NodeSet<G> seen{start};
  result.nodes.push_back(start);
  std::vector<typename G::Node> stack{start};
  while (!stack.empty()) {
    typename G::Node current = stack.back();
    stack.pop_back();
    NodeSet<G> parents_linked;
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      if (parents_linked.insert(parent).second) result.edges.emplace_back(current, parent);
      if (seen.insert(parent).second) {
        result.nodes.push_back(parent);
        stack.push_back(parent);
      }
    });
  }
  return result;
}

/// The rewrite that replaces nameless parents by their nearest named ancestors, computed
/// before anything changes. For `start` and every nameless node reached from it through
/// nameless parents: the nameless parents it drops and the named parents it gains.
template <class G>
struct NamelessRewrite {
  typename G::Node node;
  std::vector<typename G::Node> dropped;
  std::vector<typename G::Node> gained;
};

template <class G, class IsNameless>
std::vector<NamelessRewrite<G>> plan_nameless_removal(const typename G::Node& start, IsNameless is_nameless) {
  // The nodes to rewrite: `start` and the nameless nodes reached through nameless parents.
  std::vector<typename G::Node> order{start};
  NodeMap<G, std::size_t> index{{start, 0}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    typename G::Node current = order[i];
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      if (is_nameless(parent) && index.emplace(parent, order.size()).second) order.push_back(parent);
    });
  }
  // The named nodes each nameless node resolves to: those reachable through nameless
  // nodes only. Computed per node with its own visited set, so loops of nameless nodes end.
  auto resolve = [&](const typename G::Node& nameless) {
    std::vector<typename G::Node> named;
    NodeSet<G> named_seen;
    NodeSet<G> visited{nameless};
    std::vector<typename G::Node> stack{nameless};
    while (!stack.empty()) {
      typename G::Node current = stack.back();
      stack.pop_back();
      G::for_each_parent(current, [&](const typename G::Node& parent) {
        if (!is_nameless(parent)) {
          if (named_seen.insert(parent).second) named.push_back(parent);
        } else if (visited.insert(parent).second) {
          stack.push_back(parent);
        }
      });
    }
    return named;
  };
  NodeMap<G, std::vector<typename G::Node>> resolved;
  std::vector<NamelessRewrite<G>> plan;
  for (const auto& node : order) {
    NamelessRewrite<G> rewrite{node, {}, {}};
    NodeSet<G> gained_seen;
    G::for_each_parent(node, [&](const typename G::Node& parent) {
      if (!is_nameless(parent)) return;
      rewrite.dropped.push_back(parent);
      auto found = resolved.find(parent);
      if (found == resolved.end()) found = resolved.emplace(parent, resolve(parent)).first;
      for (const auto& named : found->second) {
        if (gained_seen.insert(named).second) rewrite.gained.push_back(named);
      }
    });
    if (!rewrite.dropped.empty()) plan.push_back(std::move(rewrite));
  }
  return plan;
}

}  // namespace pellar::engine::entities::scanner
