#include "engine/entities/rca_config/rca_graph.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellar::engine::entities::rca_config {
namespace {

std::vector<RcaEdge> edges(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<RcaEdge> out;
  for (const auto& [source, target] : pairs) out.push_back({source, target, std::nullopt});
  return out;
}

struct CycleCase {
  const char* name;
  std::vector<RcaEdge> graph;
  std::vector<std::string> cycle;
};

TEST(RcaGraph, FindsOneCycleThroughTwoOrMoreNodes) {
  const CycleCase cases[] = {
      {"chain", edges({{"A", "B"}, {"B", "C"}}), {}},
      {"self loop only", edges({{"A", "A"}, {"A", "B"}}), {}},
      {"two nodes", edges({{"A", "B"}, {"B", "A"}}), {"A", "B"}},
      {"through the terminal", edges({{"A", "T"}, {"T", "A"}}), {"A", "T"}},
      {"inner cycle", edges({{"S", "A"}, {"A", "B"}, {"B", "C"}, {"C", "A"}, {"C", "T"}}), {"A", "B", "C"}},
      {"self loop on a cycle", edges({{"A", "A"}, {"A", "B"}, {"B", "A"}}), {"A", "B"}},
      {"diamond", edges({{"A", "B"}, {"A", "C"}, {"B", "D"}, {"C", "D"}}), {}},
  };
  for (const CycleCase& c : cases) {
    EXPECT_EQ(RcaGraph(c.graph).find_cycle(), c.cycle) << c.name;
  }
}

TEST(RcaGraph, HandlesLongChainsWithoutRecursion) {
  std::vector<RcaEdge> chain;
  for (int i = 0; i < 200000; ++i) chain.push_back({std::to_string(i), std::to_string(i + 1), std::nullopt});
  EXPECT_TRUE(RcaGraph(chain).find_cycle().empty());
  chain.push_back({"200000", "0", std::nullopt});
  EXPECT_EQ(RcaGraph(chain).find_cycle().size(), 200001u);
}

TEST(RcaGraph, RepeatedPairsKeepTheirPlaceAndTakeTheLastOptions) {
  TransitionOptions failure;
  failure.condition = TransitionCondition::kFailure;
  RcaGraph graph({{"A", "B", std::nullopt}, {"A", "C", std::nullopt}, {"A", "B", failure}});
  EXPECT_EQ(graph.labels(), (std::vector<std::string>{"A", "B", "C"}));
  const auto& out = graph.out_edges(*graph.index("A"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(graph.labels()[out[0].target], "B");
  EXPECT_EQ(out[0].options.condition, TransitionCondition::kFailure);
  EXPECT_EQ(out[1].options.condition, TransitionCondition::kEither);
}

TEST(RcaGraph, SelfLoopsInOrderOfFirstAppearance) {
  EXPECT_EQ(RcaGraph(edges({{"B", "C"}, {"C", "C"}, {"A", "A"}, {"B", "B"}})).self_loops(),
            (std::vector<std::string>{"B", "C", "A"}));
}

TEST(RcaGraph, AnswersEdgeQueriesByLabel) {
  TransitionOptions failure;
  failure.condition = TransitionCondition::kFailure;
  RcaGraph graph({{"A", "C", std::nullopt}, {"A", "B", failure}, {"B", "C", std::nullopt}});
  EXPECT_EQ(graph.successors("A"), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(graph.successors("C").empty());
  EXPECT_TRUE(graph.successors("missing").empty());
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(graph.edges(), (std::vector<Pair>{{"A", "C"}, {"A", "B"}, {"B", "C"}}));
  ASSERT_NE(graph.edge_options("A", "B"), nullptr);
  EXPECT_EQ(graph.edge_options("A", "B")->condition, TransitionCondition::kFailure);
  EXPECT_EQ(graph.edge_options("B", "A"), nullptr);
  EXPECT_EQ(graph.edge_options("A", "missing"), nullptr);
  EXPECT_TRUE(graph.has_edge("B", "C"));
  EXPECT_FALSE(graph.has_edge("C", "B"));
  EXPECT_TRUE(graph.contains("C"));
  EXPECT_FALSE(graph.contains("T"));
  EXPECT_EQ(graph.size(), 3u);
}

TEST(AddTerminalEdges, SinksLeadToTheTerminalNode) {
  std::vector<RcaEdge> stored = add_terminal_edges(edges({{"A", "B"}, {"A", "C"}, {"A", "T"}, {"B", "C"}}));
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[4].source, "C");
  EXPECT_EQ(stored[4].target, "T");
  EXPECT_FALSE(stored[4].options.has_value());
}

}  // namespace
}  // namespace pellar::engine::entities::rca_config
