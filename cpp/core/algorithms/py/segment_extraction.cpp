#include "core/algorithms/py/base_decision_tree.hpp"

#include <vector>

#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_listing.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

nb::object BaseDecisionTree::summary(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  nb::object parent_rule = nb::none();
  if (node.parent_index != -1) {
    const std::string& rule = as_node(node_at(nodes, node.parent_index)).segment_name;
    parent_rule = nb::str(rule.data(), rule.size());
  }
  return segment_summary_type()(
      "business_rule_or_mask"_a = node.x_mask(), "raw_business_rule"_a = node.segment_name, "score"_a = node.score,
      "number_of_samples"_a = node.number_of_samples, "total_number_of_samples"_a = number_of_samples,
      "parent_business_rule"_a = parent_rule);
}

namespace {

nb::str key_object(const std::string& key) { return nb::str(key.data(), key.size()); }

void push_children(std::vector<nb::object>& stack, const nb::list& nodes, const TreeNode& node) {
  for (nb::handle index : node.child_indices) stack.push_back(node_at(nodes, nb::cast<std::int64_t>(index)));
}

}  // namespace

std::string BaseDecisionTree::segment_key(const TreeNode& node, bool simplify) {
  if (node.segment_name.empty()) return "all";
  return simplify ? simplify_segment_name(node.segment_name) : node.segment_name;
}

nb::dict BaseDecisionTree::get_segments(bool simplify) {
  nb::dict segments;
  if (nb::len(nodes) == 0) return segments;
  std::vector<nb::object> stack{nodes[0]};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    TreeNode& node = as_node(current);
    if (is_node_segment_valid(current)) segments[key_object(segment_key(node, simplify))] = summary(current);
    push_children(stack, nodes, node);
  }
  return segments;
}

nb::dict BaseDecisionTree::get_all_segments(bool simplify, bool include_segments_below_min) {
  nb::dict segments;
  if (nb::len(nodes) == 0) return segments;
  std::vector<nb::object> stack{nodes[0]};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    TreeNode& node = as_node(current);
    if (!include_segments_below_min && node.number_of_samples <= min_samples) continue;
    segments[key_object(segment_key(node, simplify))] = summary(current);
    push_children(stack, nodes, node);
  }
  return segments;
}

std::string BaseDecisionTree::as_dot() {
  return nodes_dot(*this, nodes, &as_node, min_samples, DotDialect::kFrameTree);
}

}  // namespace pellar::core::algorithms::py
