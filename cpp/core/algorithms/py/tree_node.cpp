/*
 * Builds the Python-facing arrays of a node lazily from its native row masks and caches them in
 * the node. Both constructors leave the row data to SegmentNode, and the accessors fill a slot
 * only while it is invalid. A y accessor hands over to its x counterpart when the node has no y
 * rows of its own. traverse and clear expose the held objects to Python's cycle collector.
 */
#include "core/algorithms/py/tree_node.hpp"

#include <utility>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/tree_arrays.hpp"

namespace pellar::core::algorithms::py {

namespace {

std::shared_ptr<const RowMask> rows_of(nb::handle mask) {
  if (mask.is_none()) return nullptr;
  return std::make_shared<const RowMask>(mask_from_object(mask));
}

}  // namespace

TreeNode::TreeNode(nb::handle x_mask, nb::handle y_mask, std::int64_t depth_, std::string segment_name_)
    : SegmentNode(rows_of(x_mask), rows_of(y_mask), depth_, std::move(segment_name_)) {
  // The caller's own object is kept, so x_mask() returns it as given rather than a new array.
  if (!x_mask.is_none()) x_mask_ = nb::borrow(x_mask);
  if (!y_mask.is_none()) y_mask_ = nb::borrow(y_mask);
  // A copy taken once, here; it is a plain field and does not follow later changes.
  number_of_samples = samples();
}

TreeNode::TreeNode(SegmentNode node) : SegmentNode(std::move(node)) { number_of_samples = samples(); }

nb::object TreeNode::x_mask() {
  if (!x_mask_.is_valid()) x_mask_ = bool_array(*x);
  return x_mask_;
}

nb::object TreeNode::shared_x_mask(const ConvertedFrame& frame, const std::string& rule) {
  // Whichever of x_mask and shared_x_mask runs first settles the array; after that `frame` and
  // `rule` have no effect.
  if (!x_mask_.is_valid()) x_mask_ = shared_bool_array(frame, rule, *x);
  return x_mask_;
}

nb::object TreeNode::y_mask() {
  if (!has_own_y()) return x_mask();
  if (!y_mask_.is_valid()) y_mask_ = bool_array(*y);
  return y_mask_;
}

nb::object TreeNode::x_int_mask() {
  if (!x_int_mask_.is_valid()) x_int_mask_ = int64_array(x->positions());
  return x_int_mask_;
}

nb::object TreeNode::y_int_mask() {
  if (!has_own_y()) return x_int_mask();
  if (!y_int_mask_.is_valid()) y_int_mask_ = int64_array(y->positions());
  return y_int_mask_;
}

// Must visit each Python object the node owns. A new nb:: member belongs both here and in clear(),
// or cycles through it are not collected.
int TreeNode::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, child_indices, score, x_mask_, y_mask_, x_int_mask_, y_int_mask_);
}

void TreeNode::clear() {
  // Reset to an empty list, not an invalid object, so isleaf() can still take its length.
  child_indices = nb::list();
  score = nb::none();
  x_mask_ = nb::object();
  y_mask_ = nb::object();
  x_int_mask_ = nb::object();
  y_int_mask_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
