/*
 * Writes a lineage graph as DOT text, nodes before edges, and builds the quoted identifiers that
 * tie the two together.
 */
#include "engine/entities/scanner/lineage_text.hpp"

namespace pellar::engine::entities::scanner {

std::string lineage_text(const std::vector<LineageTextNode>& nodes, const std::vector<LineageTextEdge>& edges) {
  std::string text = "digraph G {\n";
  for (const LineageTextNode& node : nodes) {
    // Written as it stands, so it must arrive already quoted, as `lineage_node_identifier` returns
    // it.
    text += node.identifier;
    text += " [shape=\"circle\", label=\"";
    for (std::size_t i = 0; i < node.names.size(); ++i) {
      if (i > 0) text += ",\n";
      text += node.names[i];
    }
    text += "\", fontsize=12]\n";
  }
  text += "\n\n";
  for (const LineageTextEdge& edge : edges) {
    // Positions are not checked: both must be below the number of nodes.
    text += nodes[edge.parent].identifier;
    text += " -> ";
    text += nodes[edge.child].identifier;
    text += "[label=\"" + edge.label + "\"]\n";
  }
  text += "\n}";
  return text;
}

std::string lineage_node_identifier(std::uintptr_t object_id, std::string_view stack_text) {
  std::string text = "\"" + std::to_string(object_id) + " ";
  for (char c : stack_text) {
    // An unescaped quote would end the identifier early, and a trailing backslash would swallow
    // the closing quote.
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  text.push_back('"');
  return text;
}

}  // namespace pellar::engine::entities::scanner
