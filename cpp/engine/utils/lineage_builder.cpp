#include "engine/utils/lineage_builder.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "engine/utils/lineage_graph.hpp"

namespace pellar::engine::utils {
namespace {

bool is_circle(const DotNode& node) {
  const DotValue* shape = node.attributes.get("shape");
  return shape != nullptr && std::holds_alternative<std::string>(*shape) && std::get<std::string>(*shape) == "circle";
}

/// The last circle node anywhere inside `graph` (pre-order), or nullptr.
const DotNode* last_nested_circle(const DotGraph& graph) {
  const DotNode* found = nullptr;
  for (const auto& sub : graph.subgraphs()) {
    if (const DotNode* inner = last_nested_circle(*sub)) found = inner;
  }
  for (const auto& node : graph.nodes()) {
    if (is_circle(*node)) found = node.get();
  }
  return found;
}

/// The node a cluster edge starts from: the cluster's last own circle node, else its last
/// own node, else the last circle node of a cluster nested in it.
const DotNode* cluster_tail(const DotGraph& cluster) {
  const auto& nodes = cluster.nodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (is_circle(**it)) return it->get();
  }
  if (!nodes.empty()) return nodes.back().get();
  return last_nested_circle(cluster);
}

class Builder {
 public:
  Builder() : root_("full-lineage") { root_.attributes().set("compound", std::string("true")); }

  DotGraph build(const std::vector<LineageState>& states) {
    for (const LineageState& state : states) draw(state);
    return std::move(root_);
  }

 private:
  // Node names are kept unique across the whole graph: the JSON form refuses a name twice.
  void add_node_once(DotGraph& graph, DotNode node) {
    if (!all_nodes_.insert(node.name).second) return;
    graph.add_node(std::move(node.name), std::move(node.attributes));
  }

  void draw(const LineageState& state) {
    // Placement: one cluster per stack entry other than "main", nested like the stack.
    DotGraph* graph = &root_;
    std::string stack_key;
    for (const auto& entry : state.stack) stack_key.append(std::to_string(entry.size())).append(":").append(entry);
    if (state.stack.size() > 1) {
      for (const auto& entry : state.stack) {
        if (entry == "main") continue;
        DotGraph* sub = graph->own_subgraph("cluster_" + entry);
        graph = sub != nullptr ? sub : &add_func_cluster(*graph, entry);
      }
    }

    // A name shown twice in one place is told apart by backquotes.
    int& repeats = label_counts_[stack_key + '\0' + state.display];
    std::string label = state.display + std::string(static_cast<std::size_t>(repeats), '`');
    ++repeats;
    DotNode drawn = state_node(state.hex);
    const std::string node_name = drawn.name;
    drawn.attributes.set("label", std::move(label));
    add_node_once(*graph, std::move(drawn));

    // The producing call and the drawn parents that went into it.
    if (!state.call || state.parent_nodes.empty()) {
      if (!state.source) return;
      add_node_once(*graph, call_node(state.source->name, state.source->label));
      add_edge_to_lineage(root_, DotEdge{state.source->name, node_name, {}});
      return;
    }

    // A call into a traced function: its cluster sits directly inside this state's graph
    // (the callee's stack is the caller's stack and one more entry); the latest such
    // cluster is this call's frame.
    const LineageCall& call = *state.call;
    const std::string wanted = "cluster_" + call.label;
    const auto& subgraphs = graph->subgraphs();
    for (auto it = subgraphs.rbegin(); it != subgraphs.rend(); ++it) {
      if (before_last_comma((*it)->name()) != wanted) continue;
      if (const DotNode* tail = cluster_tail(**it)) {
        DotAttributes attributes;
        attributes.set("ltail", (*it)->name());
        add_edge_to_lineage(*graph, DotEdge{tail->name, node_name, std::move(attributes)});
        return;
      }
      break;
    }
    add_node_once(*graph, call_node(call.name, call.label));
    for (const auto& parent : state.parent_nodes) add_edge_to_lineage(root_, DotEdge{parent, call.name, {}});
    add_edge_to_lineage(root_, DotEdge{call.name, node_name, {}});
  }

  DotGraph root_;
  std::unordered_set<std::string> all_nodes_;
  std::unordered_map<std::string, int> label_counts_;
};

}  // namespace

DotGraph build_lineage_graph(const std::vector<LineageState>& states) { return Builder().build(states); }

}  // namespace pellar::engine::utils
