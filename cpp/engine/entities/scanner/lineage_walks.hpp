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
// Every walk keeps an explicit stack or queue (never recursion) and a visited set, so
// long or looping lineages neither exhaust the call stack nor loop.

template <class G>
using NodeSet = std::unordered_set<typename G::Node, typename G::Hash, typename G::Equal>;
template <class G, class V>
using NodeMap = std::unordered_map<typename G::Node, V, typename G::Hash, typename G::Equal>;

/// Every node reachable over one or more parent links, with the least number of links.
/// Breadth first: every link counts one, so a node's first distance is its least, and
/// each node is expanded once (a depth-first walk that lowers distances as it finds
/// shorter paths gives the same map but may expand a node many times).
template <class G>
NodeMap<G, std::size_t> ancestor_distances(const typename G::Node& start) {
  NodeMap<G, std::size_t> distance;
  std::vector<typename G::Node> frontier{start};
  distance.emplace(start, 0);
  for (std::size_t i = 0; i < frontier.size(); ++i) {
    typename G::Node current = frontier[i];
    std::size_t depth = distance.at(current);
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      if (distance.emplace(parent, depth + 1).second) frontier.push_back(parent);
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

/// The members that are reachable over one or more parent links from some member. One
/// walk from all members at once: a member is redundant exactly when that walk reaches it.
template <class G>
std::vector<typename G::Node> redundant_members(const std::vector<typename G::Node>& members) {
  NodeSet<G> member_set(members.begin(), members.end());
  NodeSet<G> reached;
  std::vector<typename G::Node> stack;
  std::vector<typename G::Node> order;
  auto reach = [&](const typename G::Node& parent) {
    if (!reached.insert(parent).second) return;
    stack.push_back(parent);
    if (member_set.count(parent) != 0) order.push_back(parent);
  };
  for (const auto& member : members) G::for_each_parent(member, reach);
  while (!stack.empty()) {
    typename G::Node current = stack.back();
    stack.pop_back();
    G::for_each_parent(current, reach);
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

/// The nodes strictly inside a parent path from `start` up to `target`: those reached
/// from `start` (without walking on from `target`) from which `target` can be reached.
/// Every path from a reached node to `target` runs through reached nodes only, so one
/// walk back from `target` over the links met on the way answers all of them at once.
template <class G>
std::vector<typename G::Node> nodes_between(const typename G::Node& start, const typename G::Node& target) {
  typename G::Equal equal;
  if (equal(start, target)) return {};
  NodeSet<G> collected;
  std::vector<typename G::Node> order;
  NodeMap<G, std::vector<typename G::Node>> children;  // parent -> the reached nodes linking to it
  std::vector<typename G::Node> stack{start};
  while (!stack.empty()) {
    typename G::Node current = stack.back();
    stack.pop_back();
    if (equal(current, target)) continue;
    G::for_each_parent(current, [&](const typename G::Node& parent) {
      children[parent].push_back(current);
      if (collected.insert(parent).second) {
        order.push_back(parent);
        stack.push_back(parent);
      }
    });
  }
  NodeSet<G> reaches_target;
  std::vector<typename G::Node> back{target};
  while (!back.empty()) {
    typename G::Node current = back.back();
    back.pop_back();
    auto found = children.find(current);
    if (found == children.end()) continue;
    for (const auto& child : found->second) {
      if (reaches_target.insert(child).second) back.push_back(child);
    }
  }
  std::vector<typename G::Node> between;
  for (const auto& node : order) {
    if (reaches_target.count(node) != 0 && !equal(node, target)) between.push_back(node);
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
  // A node without a nameless parent has nothing to rewrite: most have none.
  bool nameless_parent = false;
  G::for_each_parent(start,
                     [&](const typename G::Node& parent) { nameless_parent = nameless_parent || is_nameless(parent); });
  if (!nameless_parent) return {};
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
