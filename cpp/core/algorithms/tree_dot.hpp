#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::algorithms {

// The DOT text of a segment tree: a title, one statement per node (its score, size and
// colour) and one edge per child, labelled with the child's last clause. Both tree families
// write it here; they differ only in the spacing of a node statement and in how a label
// keeps a line feed, which `DotDialect` names.

/// The two texts the trees have always written.
enum class DotDialect {
  /// Trees over frames: `i [label = "score = S\nsize = N", color=C, shape=SH]`, and
  /// `... "score = None\n size = N", color = C,shape=SH]` for a node without a score.
  kFrameTree,
  /// Trees over datasets: `i [label = "score = S\nsize = N", color = C, shape=SH]` in both
  /// cases; titles and labels also write a line feed as "\n".
  kDatasetTree,
};

/// What the writer needs of one node.
struct DotNode {
  /// The node's score as a number; nothing when it has none (written "None").
  std::optional<double> score;
  std::int64_t samples = 0;
  /// Drawn red (the node exceeds the tree's threshold), else blue.
  bool red = false;
  /// Drawn square (the node is below the tree's minimum size), else round.
  bool square = false;
  std::vector<std::int64_t> children;
};

/// The DOT text of a tree of `node_count` nodes rooted at node 0. Nodes are visited depth
/// first, the last child first; `node(i)` is asked once per node as it is reached and
/// `segment_name(c)` once per child for its edge's label.
std::string tree_dot(std::string_view title, std::int64_t node_count, const std::function<DotNode(std::int64_t)>& node,
                     const std::function<std::string(std::int64_t)>& segment_name, DotDialect dialect);

/// DOT pieces. Titles and labels escape backslashes and double quotes.
std::string dot_quoted(std::string_view text);
/// A quoted DOT text that also keeps line feeds as "\n".
std::string dot_label(std::string_view text);
/// The score text of a node statement ("0.2500", "nan", "inf").
std::string dot_score_text(double score);
void append_dot_node(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                     bool square);
void append_dot_statement(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                          bool square);
void append_dot_edge(std::string& out, std::int64_t from, std::int64_t to, std::string_view rule);
std::string dot_document(std::string_view title, std::string_view body);

}  // namespace pellar::core::algorithms
