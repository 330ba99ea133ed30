#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/tree_dot.hpp"
#include "core/algorithms/trees/tree_growth.hpp"

namespace pellar::core::algorithms::py {

// What both tree families share when they grow and read their node list: the growth
// order, a node by index, the segment maps and the DOT text of the tree. Nodes are any class with `score`,
// `number_of_samples`, `child_indices` and `segment_name` (`TreeNode`, `DatasetTreeNode`).

/// The node at `index` of `nodes` (IndexError outside the list).
inline nb::object node_at(const nb::list& nodes, std::int64_t index) {
  PyObject* item = PyList_GetItem(nodes.ptr(), static_cast<Py_ssize_t>(index));
  if (item == nullptr) throw nb::python_error();
  return nb::borrow(item);
}

/// Grows a tree whose root is `nodes[0]`, depth first from the root: `split(node)` answers
/// the node's two children (an invalid or None object: no such child; both: a leaf). They
/// join `nodes` left then right, linked to their parent, and the left child's subtree grows
/// before the right child's.
template <class Node, class Split>
void grow_node_list(nb::list& nodes, Node& (*as)(nb::handle), Split split) {
  // Node ids are positions in `nodes`; a node's two children are listed together when it
  // splits.
  nb::object sides[2];
  const auto split_node = [&](std::size_t id) -> std::size_t {
    std::tie(sides[0], sides[1]) = split(node_at(nodes, static_cast<std::int64_t>(id)));
    return 2;
  };
  const auto make_child = [&](std::size_t id, std::size_t k) -> std::optional<std::size_t> {
    nb::object child = std::move(sides[k]);
    if (!child.is_valid() || child.is_none()) return std::nullopt;
    const std::size_t index = nb::len(nodes);
    as(child).parent_index = static_cast<std::int64_t>(id);
    as(node_at(nodes, static_cast<std::int64_t>(id))).child_indices.append(index);
    nodes.append(child);
    return index;
  };
  trees::grow_depth_first(0, trees::ChildCreation::kAtSplit, split_node, make_child, [](std::size_t) { return true; });
}

/// Whether any node below `node` (not itself) meets `test`, depth first (a node's last
/// child first).
template <class Node, class Test>
bool any_below(const nb::list& nodes, Node& (*as)(nb::handle), const Node& node, Test test) {
  std::vector<nb::object> stack;
  const auto push_children = [&](const Node& parent) {
    for (nb::handle index : parent.child_indices) stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
  };
  push_children(node);
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    if (test(current)) return true;
    push_children(as(current));
  }
  return false;
}

/// What a segment walk does at a node: list it and go below it, only go below it, or
/// neither.
enum class SegmentWalk { kList, kPass, kPrune };

/// The segment map of a tree: its nodes walked depth first from the root (the last child
/// first), each node `decide` lists mapped to the (key, summary) pair `entry` makes.
template <class Node, class Decide, class Entry>
nb::dict segment_map(const nb::list& nodes, Node& (*as)(nb::handle), Decide decide, Entry entry) {
  nb::dict segments;
  if (nb::len(nodes) == 0) return segments;
  std::vector<nb::object> stack{node_at(nodes, 0)};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    const SegmentWalk walk = decide(current);
    if (walk == SegmentWalk::kPrune) continue;
    if (walk == SegmentWalk::kList) {
      std::pair<std::string, nb::object> listed = entry(current);
      segments[nb::str(listed.first.data(), listed.first.size())] = listed.second;
    }
    for (nb::handle index : as(current).child_indices) stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
  }
  return segments;
}

/// The DOT text of `tree`, whose nodes `as` unwraps: red where the tree's (overridable)
/// `exceeds_threshold` answers true, square below `min_samples`.
template <class Node, class Tree>
std::string nodes_dot(Tree& tree, const nb::list& nodes, Node& (*as)(nb::handle), std::int64_t min_samples,
                      DotDialect dialect) {
  const std::string title = tree.get_title();
  const auto node = [&](std::int64_t index) {
    nb::object current = node_at(nodes, index);
    const Node& unwrapped = as(current);
    DotNode out;
    out.red = tree.exceeds_threshold(current);
    double score = 0.0;
    if (score_value(unwrapped.score, score)) out.score = score;
    out.samples = unwrapped.number_of_samples;
    out.square = unwrapped.number_of_samples < min_samples;
    for (nb::handle child : unwrapped.child_indices) out.children.push_back(nb::cast<std::int64_t>(child));
    return out;
  };
  const auto segment_name = [&](std::int64_t index) { return as(node_at(nodes, index)).segment_name; };
  return tree_dot(title, static_cast<std::int64_t>(nb::len(nodes)), node, segment_name, dialect);
}

}  // namespace pellar::core::algorithms::py
