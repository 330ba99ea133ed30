/*
 * Pins the exact Graphviz text written for a lineage and the quoted identifiers of its nodes, so
 * that a change in spacing, order or escaping fails here.
 */
#include "engine/entities/scanner/lineage_text.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::entities::scanner {
namespace {

TEST(LineageText, AStateWithoutParentsIsOneNode) {
  EXPECT_EQ(lineage_text({{"\"1 ()\"", {"df"}}}, {}),
            "digraph G {\n\"1 ()\" [shape=\"circle\", label=\"df\", fontsize=12]\n\n\n\n}");
}

TEST(LineageText, EdgesRunFromParentToChildWithTheCallName) {
  const std::vector<LineageTextNode> nodes{{"c", {"a", "b"}}, {"p", {}}};
  // An edge holds the parent's index, the child's index and the call, so {1, 0, "dropna"} is
  // written p -> c. An edge from a node to itself is kept.
  EXPECT_EQ(lineage_text(nodes, {{1, 0, "dropna"}, {0, 0, "none"}}),
            "digraph G {\n"
            "c [shape=\"circle\", label=\"a,\nb\", fontsize=12]\n"
            "p [shape=\"circle\", label=\"\", fontsize=12]\n"
            "\n\n"
            "p -> c[label=\"dropna\"]\n"
            "c -> c[label=\"none\"]\n"
            "\n}");
}

TEST(LineageText, IdentifiersEscapeTheStacksQuotes) {
  struct Case {
    std::uintptr_t id;
    const char* stack;
    const char* identifier;
  };
  // Quotes gain a backslash and backslashes are doubled, so the two in the last stack come out as
  // four.
  const Case cases[] = {
      {7, "()", "\"7 ()\""},
      {42, "('main', 'load')", "\"42 ('main', 'load')\""},
      {3, "('say \"hi\"',)", "\"3 ('say \\\"hi\\\"',)\""},
      {5, "('a\\\\b',)", "\"5 ('a\\\\\\\\b',)\""},
  };
  for (const Case& c : cases) EXPECT_EQ(lineage_node_identifier(c.id, c.stack), c.identifier) << c.stack;
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
