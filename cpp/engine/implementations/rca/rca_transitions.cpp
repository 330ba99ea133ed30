/*
 * Reduces a node's test flags to one outcome and decides from it whether an edge is followed.
 * `transition_followed` looks up the edge's condition and leaves the decision to
 * `condition_holds`. No state is kept between calls.
 */
#include "engine/implementations/rca/rca_transitions.hpp"

#include "common/errors.hpp"

namespace pellar::engine::implementations::rca {

using entities::rca_config::TransitionCondition;

NodeOutcome outcome_of_flag(std::optional<bool> has_issues) {
  if (!has_issues) return NodeOutcome::kNotTested;
  return *has_issues ? NodeOutcome::kIssues : NodeOutcome::kClean;
}

NodeOutcome node_outcome(const std::vector<std::optional<bool>>& flags) {
  bool not_run = false;
  for (const std::optional<bool>& flag : flags) {
    const NodeOutcome outcome = outcome_of_flag(flag);
    // One issue settles the node: {none, true} gives kIssues, while {false, none} runs through the
    // loop and gives kNotTested.
    if (outcome == NodeOutcome::kIssues) return outcome;
    not_run = not_run || outcome == NodeOutcome::kNotTested;
  }
  return not_run ? NodeOutcome::kNotTested : NodeOutcome::kClean;
}

bool condition_holds(TransitionCondition condition, NodeOutcome outcome) {
  switch (condition) {
    case TransitionCondition::kEither:
      return true;
    // kNotTested meets neither this condition nor kFailure, so an untested node is left only along
    // kEither edges.
    case TransitionCondition::kSuccess:
      return outcome == NodeOutcome::kClean;
    case TransitionCondition::kFailure:
      return outcome == NodeOutcome::kIssues;
  }
  return false;
}

bool transition_followed(const entities::rca_config::RcaGraph& graph, const std::string& source,
                         const std::string& target, NodeOutcome outcome) {
  const entities::rca_config::TransitionOptions* options = graph.edge_options(source, target);
  if (options == nullptr) throw common::NotFound("(" + source + ", " + target + ")");
  return condition_holds(options->condition, outcome);
}

}  // namespace pellar::engine::implementations::rca
