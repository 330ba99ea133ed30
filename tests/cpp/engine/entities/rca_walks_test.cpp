#include "engine/entities/results/rca_walks.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace pellar::engine::entities::results {
namespace {

ValueText value(const std::string& text) { return {text, "'" + text + "'"}; }

// d -> x: a context on x (0) whose parent is the context on d (1); values a (0) and b (1).
RcaRun chain(std::vector<std::size_t> child_features, std::size_t child_issues,
             std::vector<std::size_t> parent_features, std::size_t parent_issues) {
  RcaRun run;
  run.values = {value("a"), value("b"), value("N")};
  run.contexts.resize(2);
  run.contexts[0].parents = {1};
  run.contexts[0].base_features = {0};
  run.contexts[0].text = "x";
  run.contexts[0].description = "at x";
  run.contexts[1].has_child = true;
  run.contexts[1].base_features = {0};
  run.contexts[1].text = "d";
  run.contexts[1].description = "at d";
  run.entries.push_back({0, true, true, child_issues, std::move(child_features), true, {2}});
  run.entries.push_back({1, true, true, parent_issues, std::move(parent_features), true, {2}});
  return run;
}

TEST(RcaWalks, SetFormSortsByTextAndShowsReprs) {
  EXPECT_EQ(set_form({}), "set()");
  EXPECT_EQ(set_form({value("b"), value("a")}), "{'a', 'b'}");
  EXPECT_EQ(joined_names({value("y"), value("x")}), "x, y");
}

TEST(RcaWalks, DescribesTheModelThenTheDatasets) {
  ContextStates states;
  EXPECT_EQ(describe_context(states, "> "), "");
  states.dataset = DescribedState{{value("raw")}, "10", ""};
  EXPECT_EQ(describe_context(states, "> "), "> Dataset with variable names \"raw\" (created on line 10)");
  states.model = DescribedState{{value("m")}, "30", ""};
  states.comparison = DescribedState{{value("test"), value("held")}, "12", ""};
  EXPECT_EQ(describe_context(states, "> "),
            "> Model with variable names \"{'m'}\" (created on line 30)\n"
            "Dataset with variable names \"raw\" (created on line 10) compared with Dataset with variable names "
            "\"held, test\" (created on line 12).");
}

TEST(RcaWalks, AStateOfAUsersModuleNamesItsFile) {
  ContextStates states;
  states.dataset = DescribedState{{value("out")}, "4", "/work/project/helpers.py"};
  states.comparison = DescribedState{{value("raw")}, "6", ""};
  EXPECT_EQ(describe_context(states, ""),
            "Dataset with variable names \"out\" (created on line 4 of /work/project/helpers.py) compared with Dataset "
            "with variable names \"raw\" (created on line 6).");
}

TEST(RcaWalks, FeaturesSeenUpstreamMoveTheRootCauseUp) {
  struct Case {
    std::vector<std::size_t> child, parent;
    std::size_t child_issues, parent_issues;
    std::vector<std::size_t> terminal;  // contexts
    TerminalFeatures child_kind;
  };
  const Case cases[] = {
      {{0, 1}, {0}, 2, 1, {0, 1}, TerminalFeatures::kOwn}, {{0, 1}, {0, 1}, 2, 2, {1}, TerminalFeatures::kOwn},
      {{}, {}, 5, 4, {0, 1}, TerminalFeatures::kBase},     {{}, {}, 5, 5, {1}, TerminalFeatures::kBase},
      {{0}, {}, 1, 0, {0}, TerminalFeatures::kOwn},
  };
  for (const Case& c : cases) {
    const TerminalWalk walk = terminal_contexts(chain(c.child, c.child_issues, c.parent, c.parent_issues));
    ASSERT_FALSE(walk.missing_parent);
    std::vector<std::size_t> found;
    for (const TerminalContext& t : walk.found) found.push_back(t.context);
    EXPECT_EQ(found, c.terminal);
    if (!walk.found.empty() && walk.found[0].context == 0) {
      EXPECT_EQ(walk.found[0].kind, c.child_kind);
      if (c.child_kind == TerminalFeatures::kOwn) {
        EXPECT_EQ(walk.found[0].own, std::vector<std::size_t>{c.child.back()});
      }
    }
  }
}

TEST(RcaWalks, TheLastResultOfAContextDecides) {
  RcaRun run = chain({0}, 1, {0}, 1);
  run.entries.push_back({0, true, true, 0, {}, true, {}});
  EXPECT_EQ(terminal_contexts(run).found.size(), 1u);  // the parent only
  run.entries.push_back({1, false, false, 0, {}, false, {}});
  EXPECT_EQ(terminal_contexts(run).without_tables, std::optional<std::size_t>(3));
}

TEST(RcaWalks, AParentWithoutAResultIsReported) {
  RcaRun run = chain({0}, 1, {0}, 1);
  run.contexts.push_back(RcaContext{});
  run.contexts[0].parents.push_back(2);
  EXPECT_EQ(terminal_contexts(run).missing_parent, std::optional<std::size_t>(2));
  EXPECT_EQ(lineage_contexts(run).missing_parent, std::optional<std::size_t>(2));
}

TEST(RcaWalks, TheLineageWalksUpWhileIssuesAreCarried) {
  EXPECT_EQ(lineage_contexts(chain({0}, 1, {0}, 1)).contexts, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(lineage_contexts(chain({0}, 1, {}, 0)).contexts, (std::vector<std::size_t>{0}));
  // A loop back to the child is walked once.
  RcaRun loop = chain({0}, 1, {0}, 1);
  loop.contexts[1].parents = {0};
  EXPECT_EQ(lineage_contexts(loop).contexts, (std::vector<std::size_t>{0, 1}));
}

TEST(RcaWalks, InterpretsWhereEachFeatureAndFeatureSetFoundItsCause) {
  const RcaRun run = chain({0, 1}, 2, {0}, 1);
  EXPECT_EQ(interpret_features(run),
            "Root cause of issue {'N'} for feature \"a\" is at at d\n"
            "Root cause of issue {'N'} for feature \"b\" is at at x");
  EXPECT_EQ(interpret_base_feature_set(run), "Root cause(s) of issues {'N'} for feature set {'a'} found at: at d");
  EXPECT_EQ(interpret(run),
            "Tested : at x\nTested : at d \n\n" + interpret_features(run) + "\n" + interpret_base_feature_set(run));
  EXPECT_EQ(interpret(RcaRun{}), " \n\n");
}

TEST(RcaWalks, AFeatureWhoseIssuesHaveNoNamesCannotBeInterpreted) {
  RcaRun run = chain({0}, 1, {0}, 1);
  run.entries[0].named = false;
  EXPECT_THROW(interpret_features(run), common::NotFound);
}

}  // namespace
}  // namespace pellar::engine::entities::results
