/*
 * Checks how an RCA graph's edges are chosen: the flags of a node's tests fold into one
 * NodeOutcome, and an edge's condition is then held against that outcome. The last test looks the
 * edge up in a graph first, so it also covers an edge without options and a pair of nodes with no
 * edge.
 */
#include "engine/implementations/rca/rca_transitions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/errors.hpp"

namespace pellar::engine::implementations::rca {
namespace {

using entities::rca_config::RcaEdge;
using entities::rca_config::RcaGraph;
using entities::rca_config::TransitionCondition;
using entities::rca_config::TransitionOptions;

TEST(RcaTransitions, NodeOutcomeFromTestFlags) {
  struct Case {
    const char* what;
    std::vector<std::optional<bool>> flags;
    NodeOutcome outcome;
  };
  // Issues come before not tested, and not tested before clean: {nullopt, true, false} is kIssues
  // although one test did not run, and {false, nullopt} is not clean because one result is
  // missing.
  const Case cases[] = {
      {"no tests", {}, NodeOutcome::kClean},
      {"all clean", {false, false}, NodeOutcome::kClean},
      {"one not run", {false, std::nullopt}, NodeOutcome::kNotTested},
      {"issues win over a test not run", {std::nullopt, true, false}, NodeOutcome::kIssues},
  };
  for (const Case& c : cases) EXPECT_EQ(node_outcome(c.flags), c.outcome) << c.what;
}

TEST(RcaTransitions, ConditionsFollowOutcomes) {
  struct Case {
    TransitionCondition condition;
    bool issues, clean, not_tested;
  };
  // kNotTested satisfies neither kSuccess nor kFailure, so of the three conditions only kEither
  // holds after such a node.
  const Case cases[] = {{TransitionCondition::kEither, true, true, true},
                        {TransitionCondition::kSuccess, false, true, false},
                        {TransitionCondition::kFailure, true, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(condition_holds(c.condition, NodeOutcome::kIssues), c.issues);
    EXPECT_EQ(condition_holds(c.condition, NodeOutcome::kClean), c.clean);
    EXPECT_EQ(condition_holds(c.condition, NodeOutcome::kNotTested), c.not_tested);
  }
}

TEST(RcaTransitions, EdgesOfTheGraphDecideAndMissingEdgesAreNamed) {
  TransitionOptions on_failure;
  on_failure.condition = TransitionCondition::kFailure;
  // The edge from nulls to T has no options and is followed even for kNotTested, just as a kEither
  // edge would be.
  const RcaGraph graph(std::vector<RcaEdge>{{"drift", "nulls", on_failure}, {"nulls", "T", std::nullopt}});
  EXPECT_TRUE(transition_followed(graph, "drift", "nulls", NodeOutcome::kIssues));
  EXPECT_FALSE(transition_followed(graph, "drift", "nulls", NodeOutcome::kClean));
  EXPECT_TRUE(transition_followed(graph, "nulls", "T", NodeOutcome::kNotTested));
  // Edges have a direction: drift to nulls exists, nulls to drift does not, and asking for it
  // throws rather than answering false.
  try {
    transition_followed(graph, "nulls", "drift", NodeOutcome::kIssues);
    FAIL() << "expected NotFound";
  } catch (const common::NotFound& error) {
    EXPECT_STREQ(error.what(), "(nulls, drift)");
  }
}

}  // namespace
}  // namespace pellar::engine::implementations::rca
