#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace pellar::core::algorithms::trees {

// The one growth loop of the segment trees: a tree grows depth first from its root, each
// child's subtree before its next sibling's, on an explicit work stack (so the native stack
// never depends on the data). A family supplies the steps (its split search, stop rule and
// child making); node ids are the family's own.

/// When a split's children are made, which decides the ids they take and the order of the
/// lines a tree logs: all of them as soon as their parent splits (the node-list trees, where
/// a node's two children are listed together), or each one just before its own subtree grows
/// (the recursive trees, whose constructors grow a node as soon as it is made).
enum class ChildCreation { kAtSplit, kBeforeSubtree };

/// The steps of one family's growth.
class GrowthSteps {
 public:
  virtual ~GrowthSteps() = default;
  /// Looks for the split of `node` (its search and stop rules run here) and answers the
  /// number of children it makes, 0 to leave it a leaf.
  virtual std::size_t split(std::size_t node) = 0;
  /// Makes child `k` of `node`'s split and answers its id, or nothing when the split makes
  /// no such child.
  virtual std::optional<std::size_t> make_child(std::size_t node, std::size_t k) = 0;
  /// Whether the loop goes on to split `child` (just made); a family answers false for a
  /// child too small to split or one it grew by other means.
  virtual bool descend(std::size_t /*child*/) { return true; }
};

/// Grows the subtree of `root` through `steps`.
void grow_depth_first(GrowthSteps& steps, std::size_t root, ChildCreation creation);

/// The same growth through three callables, as the steps above: `split(node)` answers a
/// count, `make_child(node, k)` an optional id and `descend(child)` a truth value.
template <class Split, class MakeChild, class Descend>
void grow_depth_first(std::size_t root, ChildCreation creation, Split&& split, MakeChild&& make_child,
                      Descend&& descend) {
  class Steps : public GrowthSteps {
   public:
    Steps(Split& split, MakeChild& make_child, Descend& descend)
        : split_(split), make_child_(make_child), descend_(descend) {}
    std::size_t split(std::size_t node) override { return split_(node); }
    std::optional<std::size_t> make_child(std::size_t node, std::size_t k) override { return make_child_(node, k); }
    bool descend(std::size_t child) override { return descend_(child); }

   private:
    Split& split_;
    MakeChild& make_child_;
    Descend& descend_;
  };
  Steps steps(split, make_child, descend);
  grow_depth_first(steps, root, creation);
}

/// The order in which the growth above, with children made at the split, lists the nodes of a
/// tree grown otherwise: `children[id]` are the ids of node `id`'s children in their order, 0
/// the root. Entry k is the id of the node listed k-th (the root first, a node's children together
/// when it splits, the first child's subtree before the next one's).
std::vector<std::size_t> depth_first_listing(const std::vector<std::vector<std::size_t>>& children);

}  // namespace pellar::core::algorithms::trees
