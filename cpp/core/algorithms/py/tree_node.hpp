#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/py/nb.hpp"
#include "core/algorithms/segment_node.hpp"

namespace pellar::core::algorithms::py {

struct ConvertedFrame;

// `TreeNode`: one node of a segment tree, the engine's `SegmentNode` (its rows of `x` and
// of `y` as native masks, depth and rule) with the links and score Python code reads and
// changes. The NumPy forms (`x_mask`, `x_int_mask` ...) are made on first access and kept,
// so every access answers the same array; when a node has no y mask of its own, `y_mask`
// is its `x_mask`.
class TreeNode : public SegmentNode {
 public:
  /// A node made by Python code from array-like masks (none: no rows).
  TreeNode(nb::handle x_mask, nb::handle y_mask, std::int64_t depth, std::string segment_name);
  /// A node made by tree growth.
  explicit TreeNode(SegmentNode node);

  nb::object x_mask();
  /// `x_mask`, made (on first access) as the array trees over `frame` share for the node's
  /// rule `rule`.
  nb::object shared_x_mask(const ConvertedFrame& frame, const std::string& rule);
  nb::object y_mask();
  nb::object x_int_mask();
  nb::object y_int_mask();
  bool isleaf() const { return nb::len(child_indices) == 0; }

  nb::list child_indices;
  std::int64_t parent_index = -1;
  nb::object score = nb::none();
  std::int64_t number_of_samples = 0;
  /// The candidate splits the search compared at this node (0: not searched natively).
  std::int64_t splits_compared = 0;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object x_mask_;
  nb::object y_mask_;
  nb::object x_int_mask_;
  nb::object y_int_mask_;
};

}  // namespace pellar::core::algorithms::py
