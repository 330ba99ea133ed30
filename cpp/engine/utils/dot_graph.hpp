#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace pellar::engine::utils {

/// An attribute value of the DOT model: text or an integer.
using DotValue = std::variant<std::string, std::int64_t>;

// Named attributes kept in the order first set; setting a present name keeps its place.
class DotAttributes {
 public:
  const DotValue* get(std::string_view name) const;
  void set(std::string name, DotValue value);
  const std::vector<std::pair<std::string, DotValue>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<std::string, DotValue>> items_;
};

struct DotNode {
  std::string name;
  DotAttributes attributes;
};

struct DotEdge {
  std::string source;
  std::string destination;
  DotAttributes attributes;
};

// A graph or subgraph of the DOT language: a name, a kind ("digraph" or "graph"), its
// attributes and its own members (nodes, edges, subgraphs) in the order added. Names are
// kept exactly as given; the text form quotes and escapes them.
class DotGraph {
 public:
  explicit DotGraph(std::string name, std::string type = "digraph");
  DotGraph(DotGraph&&) = default;
  DotGraph& operator=(DotGraph&&) = default;
  DotGraph(const DotGraph&) = delete;
  DotGraph& operator=(const DotGraph&) = delete;

  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  bool strict() const { return strict_; }
  void set_strict(bool strict) { strict_ = strict; }
  DotAttributes& attributes() { return attributes_; }
  const DotAttributes& attributes() const { return attributes_; }

  DotNode& add_node(std::string name, DotAttributes attributes = {});
  DotEdge& add_edge(std::string source, std::string destination, DotAttributes attributes = {});
  DotGraph& add_subgraph(std::string name, std::string type = "digraph", DotAttributes attributes = {});

  const std::vector<std::unique_ptr<DotNode>>& nodes() const { return nodes_; }
  const std::vector<std::unique_ptr<DotEdge>>& edges() const { return edges_; }
  const std::vector<std::unique_ptr<DotGraph>>& subgraphs() const { return subgraphs_; }
  std::vector<std::unique_ptr<DotNode>>& nodes() { return nodes_; }
  std::vector<std::unique_ptr<DotEdge>>& edges() { return edges_; }
  std::vector<std::unique_ptr<DotGraph>>& subgraphs() { return subgraphs_; }

  /// The graph's own members, in the order added (handles into the graph).
  std::vector<DotNode*> node_list() const;
  std::vector<DotEdge*> edge_list() const;
  std::vector<DotGraph*> subgraph_list() const;

  /// The first own node or subgraph of that name, or nullptr.
  DotNode* own_node(std::string_view name) const;
  DotGraph* own_subgraph(std::string_view name) const;
  /// Whether an own edge joins these two names (attributes do not count).
  bool has_own_edge(std::string_view source, std::string_view destination) const;
  /// Adds the edge unless an equal own edge exists; answers whether it was added.
  bool add_edge_once(std::string source, std::string destination, DotAttributes attributes = {});

  /// The whole graph as DOT text: every name and text value quoted, with `"`, `\` and
  /// line breaks escaped, so no text can end a string or add statements.
  std::string to_string() const;

 private:
  enum class Member : std::uint8_t { kNode, kEdge, kSubgraph };
  void write(std::string& out, bool root) const;

  std::string name_;
  std::string type_;
  bool strict_ = false;
  DotAttributes attributes_;
  std::vector<std::unique_ptr<DotNode>> nodes_;
  std::vector<std::unique_ptr<DotEdge>> edges_;
  std::vector<std::unique_ptr<DotGraph>> subgraphs_;
  std::vector<std::pair<Member, std::size_t>> order_;
  std::unordered_map<std::string, std::size_t> node_index_;
  std::unordered_map<std::string, std::size_t> subgraph_index_;
  std::unordered_set<std::string> edge_keys_;
};

/// `text` as one quoted DOT string.
std::string dot_quote(std::string_view text);

/// The graphs that a DOT text holds, in order. Quoted names and values keep their quotes
/// (as stored text), an attribute's bare integer numeral arrives as an integer, other
/// numbers and identifiers as text; a node named with a port is
/// one name. Edges do not create nodes. Malformed text raises `InvalidArgument`.
std::vector<DotGraph> graph_from_dot_data(std::string_view text);

}  // namespace pellar::engine::utils
