/*
 * Builds the styled nodes, clusters and edges from which a lineage graph is put together, and
 * finds clusters by name. Nodes are returned by value for the caller to add, whereas clusters and
 * edges go straight into the graph passed in.
 */
#include "engine/utils/lineage_graph.hpp"

#include <utility>

namespace pellar::engine::utils {

std::string before_last_comma(std::string_view text) {
  auto comma = text.rfind(',');
  return std::string(comma == std::string_view::npos ? text : text.substr(0, comma));
}

DotNode state_node(std::string_view state_hex, std::string shape, std::string style, std::string fillcolor,
                   std::int64_t fontsize) {
  DotNode node{"node_" + std::string(state_hex), {}};
  node.attributes.set("style", std::move(style));
  node.attributes.set("fillcolor", std::move(fillcolor));
  node.attributes.set("shape", std::move(shape));
  node.attributes.set("fontsize", fontsize);
  return node;
}

DotNode call_node(std::string name, std::string label) {
  DotNode node{std::move(name), {}};
  node.attributes.set("style", std::string("filled"));
  node.attributes.set("fillcolor", std::string("#46A0FF"));
  node.attributes.set("shape", std::string("diamond"));
  node.attributes.set("label", std::move(label));
  node.attributes.set("fontsize", std::int64_t{12});
  return node;
}

// The name keeps the whole entry and the label drops the part after the last comma, so "f,1" and
// "f,2" become two clusters that both show "f".
DotGraph& add_func_cluster(DotGraph& graph, const std::string& func_name) {
  DotAttributes attributes;
  attributes.set("label", before_last_comma(func_name));
  attributes.set("bgcolor", std::string("#50E6FF"));
  return graph.add_subgraph("cluster_" + func_name, "digraph", std::move(attributes));
}

void add_edge_to_lineage(DotGraph& graph, const DotEdge& edge) {
  graph.add_edge_once(edge.source, edge.destination, edge.attributes);
}

DotGraph* find_subgraph(const DotGraph& graph, std::string_view name) {
  for (const auto& sub : graph.subgraphs()) {
    if (sub->name() == name) return sub.get();
    // A subgraph's contents are searched before its next sibling, so a nested match wins over a
    // later one at this level.
    if (DotGraph* inner = find_subgraph(*sub, name)) return inner;
  }
  return nullptr;
}

}  // namespace pellar::engine::utils
