#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/utils/dot_graph.hpp"

namespace pellar::engine::utils {

/// A call node of the lineage: its unique name and the label it shows.
struct LineageCall {
  std::string name;
  std::string label;
};

// One scan state as the lineage graph draws it: its id, the name it is shown with, its
// call-context stack, the call that produced it with the drawn parents that went into it,
// and, for a state no drawn parent produced, the statement it came from.
struct LineageState {
  std::string hex;
  std::string display;
  std::vector<std::string> stack;
  std::optional<LineageCall> call;
  /// The node names of the parents that are themselves drawn, in the state's order.
  std::vector<std::string> parent_nodes;
  /// The call node of the statement that assigned the state, when there is no parent edge.
  std::optional<LineageCall> source;
};

/// The graph "full-lineage" of `states`, each drawn once in order: a circle node per state
/// inside nested clusters for its stack entries other than "main", a diamond per producing
/// call between the parents and the state, and an edge from a traced function's cluster to
/// the state it returned.
DotGraph build_lineage_graph(const std::vector<LineageState>& states);

}  // namespace pellar::engine::utils
