#include "core/algorithms/py/base_decision_tree.hpp"

#include <vector>

#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/segment_rules.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {
// The node at `index` of `nodes` (IndexError outside the list).
nb::object node_at(const nb::list& nodes, std::int64_t index) {
  PyObject* item = PyList_GetItem(nodes.ptr(), static_cast<Py_ssize_t>(index));
  if (item == nullptr) throw nb::python_error();
  return nb::borrow(item);
}

}  // namespace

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
  const std::string title = get_title();
  std::string body;
  std::vector<std::int64_t> stack;
  if (nb::len(nodes) > 0) stack.push_back(0);
  while (!stack.empty()) {
    const std::int64_t index = stack.back();
    stack.pop_back();
    nb::object current = node_at(nodes, index);
    TreeNode& node = as_node(current);
    const bool red = exceeds_threshold(current);
    double score = 0.0;
    const bool scored = score_value(node.score, score);
    append_dot_node(body, index, scored ? &score : nullptr, node.number_of_samples, red,
                    node.number_of_samples < min_samples);
    for (nb::handle child : node.child_indices) {
      const auto child_index = nb::cast<std::int64_t>(child);
      append_dot_edge(body, index, child_index, edge_rule(as_node(node_at(nodes, child_index)).segment_name));
      stack.push_back(child_index);
    }
  }
  return dot_document(title, body);
}

}  // namespace pellar::core::algorithms::py
