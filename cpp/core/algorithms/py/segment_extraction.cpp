/*
 * Turns the nodes of a tree into a Python dict of segment records, or into dot text. The four
 * public getters only fix the flags; valid_segments and every_segment then hand segment_map a
 * filter that decides per node and `listed`, which builds the entry. An entry pairs the key from
 * segment_key with the record from summary, so all the listings share one record format and differ
 * in filter, key text and form of the mask.
 */
#include "core/algorithms/py/base_decision_tree.hpp"

#include <string>
#include <utility>

#include "core/algorithms/py/segment_rows.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_listing.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// A parent_index of -1 marks a node without a parent, whose parent rule stays None. `packed` takes
// effect only when the node has its x: without it the record gets x_mask() even if packed rows
// were asked for, so a reader of the records has to handle both forms.
nb::object BaseDecisionTree::summary(nb::handle node_handle, bool packed) {
  TreeNode& node = as_node(node_handle);
  nb::object parent_rule = nb::none();
  if (node.parent_index != -1) {
    const std::string& rule = as_node(node_at(nodes, node.parent_index)).segment_name;
    parent_rule = nb::str(rule.data(), rule.size());
  }
  // Trees over one frame that reach the same rule mark the same rows: they share one array
  // (or, packed, the rows that array is made of when a record's mask is first read).
  nb::object mask = packed && node.x ? rows_capsule(shared_rows(x_, node.segment_name, *node.x))
                    : node.x         ? node.shared_x_mask(x_, node.segment_name)
                                     : node.x_mask();
  // The bare number_of_samples is the tree's own count, not the node's: a node of 40 rows in a
  // tree of 1000 reports 40 and 1000.
  return segment_summary_type()("business_rule_or_mask"_a = mask, "raw_business_rule"_a = node.segment_name,
                                "score"_a = node.score, "number_of_samples"_a = node.number_of_samples,
                                "total_number_of_samples"_a = number_of_samples,
                                "parent_business_rule"_a = parent_rule);
}

// The empty name is tested first, so simplify_segment_name is not called for it here. Only the key
// is simplified; the record keeps the full rule.
std::string BaseDecisionTree::segment_key(const TreeNode& node, bool simplify) {
  if (node.segment_name.empty()) return "all";
  return simplify ? simplify_segment_name(node.segment_name) : node.segment_name;
}

nb::dict BaseDecisionTree::get_segments(bool simplify) { return valid_segments(simplify, false); }

nb::dict BaseDecisionTree::get_all_segments(bool simplify, bool include_segments_below_min) {
  return every_segment(simplify, include_segments_below_min, false);
}

nb::dict BaseDecisionTree::all_segments_with_packed_rows() { return every_segment(true, true, true); }

nb::dict BaseDecisionTree::segments_with_packed_rows() { return valid_segments(true, true); }

nb::dict BaseDecisionTree::valid_segments(bool simplify, bool packed) {
  return segment_map(
      nodes, &as_node,
      [&](nb::handle node) { return is_node_segment_valid(node) ? SegmentWalk::kList : SegmentWalk::kPass; },
      [&](nb::handle node) { return listed(node, simplify, packed); });
}

nb::dict BaseDecisionTree::every_segment(bool simplify, bool include_segments_below_min, bool packed) {
  return segment_map(
      nodes, &as_node,
      [&](nb::handle node) {
        // The bound is inclusive: with min_samples 50, a node of 50 rows counts as small and one
        // of 51 does not.
        const bool small = as_node(node).number_of_samples <= min_samples;
        return !include_segments_below_min && small ? SegmentWalk::kPrune : SegmentWalk::kList;
      },
      [&](nb::handle node) { return listed(node, simplify, packed); });
}

std::pair<std::string, nb::object> BaseDecisionTree::listed(nb::handle node, bool simplify, bool packed) {
  nb::object value = summary(node, packed);
  return {segment_key(as_node(node), simplify), std::move(value)};
}

std::string BaseDecisionTree::as_dot() {
  return nodes_dot(*this, nodes, &as_node, min_samples, DotDialect::kFrameTree);
}

}  // namespace pellar::core::algorithms::py
