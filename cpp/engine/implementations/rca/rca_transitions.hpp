#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/entities/rca_config/rca_graph.hpp"

namespace pellar::engine::implementations::rca {

// Which edges of the RCA graph a walk follows after a node's tests, from the node's
// outcome and each edge's condition.

/// The outcome of a node's tests: issues found, none found by tests that all ran, or
/// not tested (no issue found and at least one test did not run).
enum class NodeOutcome { kIssues, kClean, kNotTested };

/// The outcome of one test: issues found, none found, or (no value) not run.
NodeOutcome outcome_of_flag(std::optional<bool> has_issues);

/// The outcome of a node from its per-test flags; no flags count as clean.
NodeOutcome node_outcome(const std::vector<std::optional<bool>>& flags);

/// Whether an edge with this condition is followed after a node with this outcome.
bool condition_holds(entities::rca_config::TransitionCondition condition, NodeOutcome outcome);

/// Whether the edge (source, target) of the graph is followed after a node with this
/// outcome; `NotFound` "(source, target)" when the graph has no such edge.
bool transition_followed(const entities::rca_config::RcaGraph& graph, const std::string& source,
                         const std::string& target, NodeOutcome outcome);

}  // namespace pellar::engine::implementations::rca
