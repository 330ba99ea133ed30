#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::entities::scanner {

// The text form of a state's lineage: a DOT digraph with one circle per state, labelled
// by the state's names, and one edge per parent link, labelled by the call that produced
// the child.

/// A state as its lineage text draws it: its node identifier and its names.
struct LineageTextNode {
  std::string identifier;
  std::vector<std::string> names;
};

/// A parent link: positions in the node list, and the name of the child's producing call.
struct LineageTextEdge {
  std::size_t parent = 0;
  std::size_t child = 0;
  std::string label;
};

/// The digraph "G": the nodes in their order, a blank line pair, then the edges.
std::string lineage_text(const std::vector<LineageTextNode>& nodes, const std::vector<LineageTextEdge>& edges);

/// The node identifier of a state: its object id and the text of its call-context stack,
/// quoted, the stack's quotes and backslashes escaped. Equal states share it.
std::string lineage_node_identifier(std::uintptr_t object_id, std::string_view stack_text);

}  // namespace pellar::engine::entities::scanner
