#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/utils/dot_graph.hpp"

namespace pellar::engine::utils {

/// The lineage document of a graph: {"objects": [...], "edges": [...]}. Numbers every
/// subgraph and node ("_gvid", depth first; the root takes 0 and yields no record) and
/// every edge (from 0) in the graph itself, then writes one record per subgraph and node
/// (its attributes unquoted, "_gvid", "name", and for a subgraph "nodes": its direct
/// subgraphs' and nodes' numbers) and per edge (attributes, "tail", "head"). Without
/// `indent` the text is one line with ", " and ": " separators; non-ASCII characters are
/// written as \uXXXX escapes. A node name used twice raises `InvalidArgument`; an edge end
/// that names no node raises `NotFound`.
std::string generate_json_lineage(DotGraph& graph, std::optional<int> indent = std::nullopt);

/// Numbers `graph` (unless it carries a number other than 0 already), then each subgraph
/// followed by its contents, then its own nodes, writing "_gvid" from `counter` on.
void set_node_gvids(DotGraph& graph, std::int64_t& counter);
/// Numbers the edges inside each subgraph, then the graph's own edges, from `counter` on.
void set_edge_gvids(DotGraph& graph, std::int64_t& counter);

/// The attributes with every key and text value unquoted, in order; when two keys become
/// equal the later value wins at the first key's place.
DotAttributes unquoted_attrs(const DotAttributes& attributes);

/// The name of a node or subgraph, unquoted.
std::string get_node_name(const DotNode& node);
std::string get_node_name(const DotGraph& graph);

/// The text without one enclosing pair of double quotes (unchanged unless it both
/// begins and ends with one).
std::string unquote(std::string_view text);

}  // namespace pellar::engine::utils
