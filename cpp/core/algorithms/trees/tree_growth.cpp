#include "core/algorithms/trees/tree_growth.hpp"

#include <vector>

namespace pellar::core::algorithms::trees {

void grow_depth_first(GrowthSteps& steps, std::size_t root, ChildCreation creation) {
  // A frame of the work stack: a split node and the children it has handed on so far. With
  // children made at the split, `made` holds them all from the start.
  struct Frame {
    std::size_t node = 0;
    std::size_t count = 0;
    std::size_t next = 0;
    std::vector<std::optional<std::size_t>> made;
  };
  std::vector<Frame> stack;
  const auto expand = [&](std::size_t node) {
    const std::size_t count = steps.split(node);
    if (count == 0) return;
    Frame frame{node, count, 0, {}};
    if (creation == ChildCreation::kAtSplit) {
      frame.made.reserve(count);
      for (std::size_t k = 0; k < count; ++k) frame.made.push_back(steps.make_child(node, k));
    }
    stack.push_back(std::move(frame));
  };
  expand(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    const std::size_t k = top.next++;
    // `top` may move once a child's frame is pushed: nothing below reads it.
    const std::optional<std::size_t> child =
        creation == ChildCreation::kAtSplit ? top.made[k] : steps.make_child(top.node, k);
    if (child && steps.descend(*child)) expand(*child);
  }
}

std::vector<std::size_t> depth_first_listing(const std::vector<std::vector<std::size_t>>& children) {
  std::vector<std::size_t> order;
  if (children.empty()) return order;
  order.push_back(0);
  // The growth itself, replayed over the children as they are.
  grow_depth_first(
      0, ChildCreation::kAtSplit, [&](std::size_t node) { return children[node].size(); },
      [&](std::size_t node, std::size_t k) -> std::optional<std::size_t> {
        order.push_back(children[node][k]);
        return children[node][k];
      },
      [](std::size_t) { return true; });
  return order;
}

}  // namespace pellar::core::algorithms::trees
