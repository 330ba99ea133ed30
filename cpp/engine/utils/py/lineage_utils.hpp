#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/utils/dot_graph.hpp"

namespace pellar::engine::utils::py {

// The lineage graph of a set of scan states: a circle node per state inside nested
// clusters for the functions and loops of its call-context stack, a diamond per producing
// call between the parent states and the state, and an edge from a traced function's
// cluster to the state it returned.

/// The name a state is drawn with: its `state_name`; else, when it has parents, the
/// `state_name` of a parent that is one of its names, one of its names, or a parent's
/// `state_name`; else the name of its kind ("AnonymousDFState", ...).
nb::str state_get_name(nb::handle state);

/// The source text of a syntax node up to its first "(" (the whole text without one).
nb::str format_func_name(nb::handle node);

/// The node of a state: "node_" + its id in hex, with these four attributes and no label.
DotNode state_to_node(nb::handle state, std::string shape = "circle", std::string style = "filled",
                      std::string fillcolor = "#FFE18E", std::int64_t fontsize = 12);

/// The call node of a state's producing call (none without a `parent_func_mapping`) and an
/// edge from each parent to it, leaving out parents outside `restricted_parent_subset`
/// unless that is None.
struct ParentFuncNodes {
  std::optional<DotNode> call;
  std::vector<DotEdge> parent_edges;
};
ParentFuncNodes parent_func_nodes(nb::handle state, nb::handle restricted_parent_subset);

/// `parent_func_nodes` as a set of (call node, parent edge) pairs sharing one node object.
nb::set state_get_parent_func_nodes(nb::handle state, nb::handle restricted_parent_subset);

/// The graph "full-lineage" of `states` (any iterable of states; each drawn once, in the
/// iteration order). Only parents among `states` are linked.
DotGraph build_lineage_graph(nb::handle states);

/// The graph as text: "dot" (DOT text) or "json" (the lineage JSON document); any other
/// format raises `ValueError` "Invalid format: <format>".
nb::str render_lineage_graph(DotGraph& graph, nb::handle lineage_format);

/// `build_lineage_graph` followed by `render_lineage_graph`.
nb::str create_lineage_graph_from_nodes(nb::handle states_in_lineage, nb::handle lineage_format);

}  // namespace pellar::engine::utils::py
