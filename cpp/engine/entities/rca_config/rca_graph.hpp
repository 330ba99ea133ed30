#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/entities/text_enum.hpp"

namespace pellar::engine::entities::rca_config {

/// When an edge of the RCA graph is followed, by the outcome of its source node's tests.
enum class TransitionCondition { kSuccess, kFailure, kEither };
inline constexpr std::array<TextEnumMember, 3> kTransitionConditionMembers{{
    {"success", "success"},
    {"failure", "failure"},
    {"either", "either"},
}};

/// Which part of a test context moves to its lineage parents along an edge.
enum class LineageTransitionOption { kComparison, kBase, kComparisonLabel, kBaseLabel };
inline constexpr std::array<TextEnumMember, 4> kLineageTransitionOptionMembers{{
    {"COMPARISON", "COMPARISON"},
    {"BASE", "BASE"},
    {"COMPARISON_LABEL", "COMPARISON_LABEL"},
    {"BASE_LABEL", "BASE_LABEL"},
}};

/// The options of one edge; the defaults are those of an edge written without options.
struct TransitionOptions {
  TransitionCondition condition = TransitionCondition::kEither;
  bool switch_to_parent_context = false;
  LineageTransitionOption lineage_transition_option = LineageTransitionOption::kBase;
  bool maintain_base_comparison_linkage = false;
  bool feature_filter = false;

  bool operator==(const TransitionOptions&) const = default;
};

/// A stored edge: labels and options (absent options mean the defaults).
struct RcaEdge {
  std::string source;
  std::string target;
  std::optional<TransitionOptions> options;
};

/// The node at which every path of an analysis ends.
inline constexpr const char* kTerminalLabel = "T";
/// The least number of members of a written edge.
inline constexpr std::size_t kMinEdgeComponents = 2;

// The directed graph of an RCA plan: one node per label in order of first appearance,
// one edge per ordered pair keeping its first position among its source's out-edges and
// the options of its last occurrence.
class RcaGraph {
 public:
  struct OutEdge {
    std::size_t target;
    TransitionOptions options;
  };

  explicit RcaGraph(const std::vector<RcaEdge>& edges);

  const std::vector<std::string>& labels() const noexcept { return labels_; }
  std::optional<std::size_t> index(const std::string& label) const;
  const std::vector<OutEdge>& out_edges(std::size_t node) const { return out_[node]; }

  /// The labels the node's out-edges lead to, in insertion order; empty for an unknown label.
  std::vector<std::string> successors(const std::string& label) const;
  /// Every edge as (source, target), sources in order of first appearance.
  std::vector<std::pair<std::string, std::string>> edges() const;
  /// The options of the edge from `source` to `target`; null when either label or the
  /// edge is absent.
  const TransitionOptions* edge_options(const std::string& source, const std::string& target) const;
  bool has_edge(const std::string& source, const std::string& target) const {
    return edge_options(source, target) != nullptr;
  }
  bool contains(const std::string& label) const { return index_.contains(label); }
  std::size_t size() const noexcept { return labels_.size(); }

  /// The labels of one cycle through two or more nodes, in cycle order, starting at the
  /// earliest label of its strongly connected component; empty when there is none.
  /// Linear in the size of the graph: components first, then one path inside one.
  std::vector<std::string> find_cycle() const;

  /// Labels that carry an edge to themselves, in order of first appearance.
  std::vector<std::string> self_loops() const;

 private:
  std::vector<std::string> labels_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::vector<OutEdge>> out_;
};

/// The edges followed by one (label, "T", absent) edge for each label that is a target
/// but never a source, other than "T", in order of first appearance.
std::vector<RcaEdge> add_terminal_edges(std::vector<RcaEdge> edges);

}  // namespace pellar::engine::entities::rca_config
