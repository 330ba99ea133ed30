/*
 * Fixes the exact text of the DOT output, down to spaces and line feeds, for single statements and
 * for whole trees. The append functions add to a caller's string, dot_document wraps a body with
 * its title, and tree_dot walks a tree through two callbacks, one giving the node at an index and
 * one giving its name. The two dialects differ in spacing and in how they write line feeds, so the
 * same small tree is written in both.
 */
#include "core/algorithms/tree_dot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pellar::core::algorithms {
namespace {

TEST(TreeDot, DotStatements) {
  std::string body;
  const double score = 0.123456;
  // The first flag picks red over blue and the second square over circle. A null score prints as
  // None, and in this form the None statement also has its own spacing: a space before size, and
  // none after the comma before shape.
  append_dot_node(body, 0, &score, 100, false, false);
  append_dot_node(body, 2, nullptr, 1, true, true);
  append_dot_edge(body, 0, 2, "`c` == \"x\"");
  EXPECT_EQ(body,
            "0 [label = \"score = 0.1235\nsize = 100\", color=blue, shape=circle]\n"
            "2 [label = \"score = None\n size = 1\", color = red,shape=square]\n"
            "0 -> 2 [label = \"`c` == \\\"x\\\"\"]\n");
  EXPECT_EQ(dot_document("T", ""), "digraph {\n labelloc=\"t\"\n label=\"T\"\n\n}");
}

TEST(TreeDot, DatasetStatementsKeepOneSpacing) {
  std::string body;
  const double score = 2.0;
  // Unlike append_dot_node, the spacing here is the same with and without a score.
  append_dot_statement(body, 3, &score, 7, true, false);
  append_dot_statement(body, 4, nullptr, 1, false, true);
  EXPECT_EQ(body,
            "3 [label = \"score = 2.0000\nsize = 7\", color = red, shape=circle]\n"
            "4 [label = \"score = None\nsize = 1\", color = blue, shape=square]\n");
}

TEST(TreeDot, ScoreTexts) {
  struct Case {
    double score;
    const char* text;
  };
  // A NaN score is a score and prints as nan; None is kept for a score that is absent.
  const Case cases[] = {
      {0.25, "0.2500"},
      {-1.0 / 3.0, "-0.3333"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(dot_score_text(c.score), c.text);
}

TEST(TreeDot, LabelsEscapeQuotesBackslashesAndLineFeeds) {
  // Both functions escape quotes and backslashes. They part on the line feed: dot_quoted leaves
  // the real character, while dot_label writes a backslash followed by n.
  EXPECT_EQ(dot_quoted("a\"b\\c\nd"), "a\\\"b\\\\c\nd");
  EXPECT_EQ(dot_label("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

// A root with two children; the right child has one child of its own.
struct SmallTree {
  // Fields in order: score, size, red, square, children. The nodes cover a plain score, an absent
  // one and a NaN one, and all four pairs of colour and shape.
  std::vector<DotNode> nodes{
      {0.5, 10, true, false, {1, 2}},
      {std::nullopt, 4, false, false, {}},
      {0.75, 6, false, true, {3}},
      {std::numeric_limits<double>::quiet_NaN(), 2, true, true, {}},
  };
  // Names are indexed by node and hold the whole path of conditions. An edge shows only the part
  // its parent's name lacks: node 3's name less "`a` > 1 and " leaves the condition on `b`.
  std::vector<std::string> names{"", "`a` <= 1", "`a` > 1", "`a` > 1 and `b` == \"x\ny\""};
  // Indices in the order tree_dot fetched the nodes; cleared by each call of dot().
  std::vector<std::int64_t> asked;

  std::string dot(DotDialect dialect) {
    asked.clear();
    return tree_dot(
        "Title \"q\"\nline", static_cast<std::int64_t>(nodes.size()),
        [&](std::int64_t i) {
          asked.push_back(i);
          return nodes[static_cast<std::size_t>(i)];
        },
        [&](std::int64_t i) { return names[static_cast<std::size_t>(i)]; }, dialect);
  }
};

TEST(TreeDot, FrameTreesWalkDepthFirstLastChildFirst) {
  SmallTree tree;
  EXPECT_EQ(tree.dot(DotDialect::kFrameTree),
            "digraph {\n labelloc=\"t\"\n label=\"Title \\\"q\\\"\nline\"\n"
            "0 [label = \"score = 0.5000\nsize = 10\", color=red, shape=circle]\n"
            "0 -> 1 [label = \"`a` <= 1\"]\n"
            "0 -> 2 [label = \"`a` > 1\"]\n"
            "2 [label = \"score = 0.7500\nsize = 6\", color=blue, shape=square]\n"
            "2 -> 3 [label = \"`b` == \\\"x\ny\\\"\"]\n"
            "3 [label = \"score = nan\nsize = 2\", color=red, shape=square]\n"
            "1 [label = \"score = None\n size = 4\", color = blue,shape=circle]\n"
            "\n}");
  // A node's edges are written in child order, but its last child is visited first. From the root
  // that gives 2, then its child 3, and only then 1, each node fetched once.
  EXPECT_EQ(tree.asked, (std::vector<std::int64_t>{0, 2, 3, 1}));
}

TEST(TreeDot, DatasetTreesWriteLineFeedsAsEscapes) {
  SmallTree tree;
  // Only the title and the edge labels get escaped line feeds; the one between score and size
  // inside a node label stays a real character in this dialect too.
  EXPECT_EQ(tree.dot(DotDialect::kDatasetTree),
            "digraph {\n labelloc=\"t\"\n label=\"Title \\\"q\\\"\\nline\"\n"
            "0 [label = \"score = 0.5000\nsize = 10\", color = red, shape=circle]\n"
            "0 -> 1 [label = \"`a` <= 1\"]\n"
            "0 -> 2 [label = \"`a` > 1\"]\n"
            "2 [label = \"score = 0.7500\nsize = 6\", color = blue, shape=square]\n"
            "2 -> 3 [label = \"`b` == \\\"x\\ny\\\"\"]\n"
            "3 [label = \"score = nan\nsize = 2\", color = red, shape=square]\n"
            "1 [label = \"score = None\nsize = 4\", color = blue, shape=circle]\n"
            "\n}");
}

TEST(TreeDot, EmptyTreeHasOnlyItsTitle) {
  const std::string dot = tree_dot(
      "T", 0, [](std::int64_t) { return DotNode{}; }, [](std::int64_t) { return std::string(); },
      DotDialect::kFrameTree);
  EXPECT_EQ(dot, dot_document("T", ""));
}

}  // namespace
}  // namespace pellar::core::algorithms
