#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/utils/dot_graph.hpp"

namespace pellar::engine::utils {

// The pieces the lineage graph of a scan is drawn with: circle nodes for states, diamond
// nodes for calls, one cluster per call-context stack entry, and edges added once per graph.

/// The text of a stack entry before its last "," (the whole entry without one).
std::string before_last_comma(std::string_view text);

/// A state's node "node_<state_hex>" with, in this order, its style, fill colour, shape
/// and font size; the label is set by the caller.
DotNode state_node(std::string_view state_hex, std::string shape = "circle", std::string style = "filled",
                   std::string fillcolor = "#FFE18E", std::int64_t fontsize = 12);

/// A call node: a filled blue diamond named `name` and labelled `label`.
DotNode call_node(std::string name, std::string label);

/// Adds to `graph` the cluster "cluster_<func_name>", labelled with the entry before its
/// last ","; answers the new cluster.
DotGraph& add_func_cluster(DotGraph& graph, const std::string& func_name);

/// Adds a copy of `edge` to `graph` unless one of the graph's own edges joins the same
/// two names (attributes do not count; edges of subgraphs are not looked at).
void add_edge_to_lineage(DotGraph& graph, const DotEdge& edge);

/// The first subgraph named `name` met in a pre-order walk below `graph`, or nullptr.
DotGraph* find_subgraph(const DotGraph& graph, std::string_view name);

}  // namespace pellar::engine::utils
