#include "engine/implementations/scanner/state_links.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

// A lineage of `count` nodes, the first `stored` of them stored, from (child, parent) links.
LinkGraph graph_of(std::size_t count, std::size_t stored,
                   const std::vector<std::pair<std::size_t, std::size_t>>& links) {
  LinkGraph graph;
  graph.stored = stored;
  graph.nodes.resize(count);
  for (auto& node : graph.nodes) node.parents_editable = node.children_editable = true;
  for (auto [child, parent] : links) {
    graph.nodes[child].parents.push_back(parent);
    graph.nodes[parent].children.push_back(child);
  }
  return graph;
}

// The link sets after the plan's edits.
struct Links {
  std::vector<std::set<std::size_t>> parents, children;
};

Links applied(const LinkGraph& graph, const PrunePlan& plan) {
  Links links;
  for (const auto& node : graph.nodes) {
    links.parents.emplace_back(node.parents.begin(), node.parents.end());
    links.children.emplace_back(node.children.begin(), node.children.end());
  }
  for (const LinkEdit& edit : plan.edits) {
    switch (edit.op) {
      case LinkOp::kDropParent:
        links.parents[edit.node].erase(edit.other);
        break;
      case LinkOp::kAddParent:
        links.parents[edit.node].insert(edit.other);
        break;
      case LinkOp::kDropChild:
        links.children[edit.node].erase(edit.other);
        break;
      case LinkOp::kAddChild:
        links.children[edit.node].insert(edit.other);
        break;
    }
  }
  return links;
}

using Set = std::set<std::size_t>;

TEST(StateLinks, NamelessStatesHandTheirLinksToTheNearestNamedAncestors) {
  // 0 <- 1 (nameless) <- 2 (nameless) <- 3, and 4 <- 2; 5 is linked but not stored.
  LinkGraph graph = graph_of(6, 5, {{1, 0}, {2, 1}, {3, 2}, {2, 4}, {5, 1}});
  PrunePlan plan = plan_nameless_removal(graph, {false, true, true, false, false});
  EXPECT_EQ(plan.kept, (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(plan.dropped, (std::vector<std::size_t>{1, 2}));
  Links links = applied(graph, plan);
  EXPECT_EQ(links.parents[3], (Set{0, 4}));
  EXPECT_EQ(links.parents[5], (Set{0}));
  EXPECT_EQ(links.children[0], (Set{3, 5}));
  EXPECT_EQ(links.children[4], (Set{3}));
}

TEST(StateLinks, NamelessLoopsEndAndSelfLinksAreNotMade) {
  // 1 and 2 are nameless parents of each other; 0 is their named parent and 3 their child.
  LinkGraph graph = graph_of(4, 4, {{1, 0}, {1, 2}, {2, 1}, {3, 1}});
  PrunePlan plan = plan_nameless_removal(graph, {false, true, true, false});
  Links links = applied(graph, plan);
  EXPECT_EQ(links.parents[3], (Set{0}));
  EXPECT_EQ(links.children[0], (Set{3}));
  EXPECT_TRUE(plan_nameless_removal(graph, {false, false, false, false}).edits.empty());
}

TEST(StateLinks, LinksThatAreNoSetStayAsTheyAre) {
  LinkGraph graph = graph_of(3, 3, {{1, 0}, {2, 1}});
  graph.nodes[2].parents_editable = false;
  PrunePlan plan = plan_nameless_removal(graph, {false, true, false});
  Links links = applied(graph, plan);
  EXPECT_EQ(links.parents[2], (Set{1}));
  EXPECT_EQ(links.children[0], (Set{}));
}

TEST(StateLinks, InvalidStatesGoWithoutReplacement) {
  LinkGraph graph = graph_of(3, 3, {{1, 0}, {2, 1}});
  PrunePlan plan = plan_invalid_removal(graph, {false, true, false});
  EXPECT_EQ(plan.kept, (std::vector<std::size_t>{0, 2}));
  Links links = applied(graph, plan);
  EXPECT_EQ(links.parents[2], (Set{}));
  EXPECT_EQ(links.children[0], (Set{}));
}

TEST(StateLinks, LoopVariablesKeepTheirFirstStateAtTheEnd) {
  // States 0 and 2 are `row` of the loop on line 4, 1 is `x`, 3 is `total` (line 3).
  LinkGraph graph = graph_of(5, 4, {{2, 0}, {1, 2}, {3, 1}, {4, 2}});
  std::vector<NamedAt> states = {
      {true, "row", true, 4}, {true, "x", true, 9}, {true, "row", true, 4}, {true, "total", true, 3}};
  PrunePlan plan = plan_loop_variable_merge(graph, states, {{"row", 4}, {"total", 3}});
  EXPECT_EQ(plan.kept, (std::vector<std::size_t>{1, 3, 0}));
  EXPECT_EQ(plan.dropped, (std::vector<std::size_t>{2}));
  Links links = applied(graph, plan);
  EXPECT_EQ(links.parents[1], (Set{0}));
  EXPECT_EQ(links.parents[4], (Set{0}));
  EXPECT_EQ(links.children[0], (Set{1, 4}));
  // No variable matches: nothing changes, the order included.
  PrunePlan none = plan_loop_variable_merge(graph, states, {{"row", 5}});
  EXPECT_EQ(none.kept, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(none.edits.empty());
}

TEST(StateLinks, ShortestParentChainRunsThroughEligibleStates) {
  // 3 -> 2 -> 0 and 3 -> 1 -> 0 with 1 not eligible; 3 -> 4 -> 5 -> 0.
  LinkGraph graph = graph_of(6, 6, {{3, 2}, {2, 0}, {3, 1}, {1, 0}, {3, 4}, {4, 5}, {5, 0}});
  std::vector<bool> eligible{true, false, true, true, true, true};
  EXPECT_EQ(shortest_parent_chain(graph, eligible, 0, 3), (std::vector<std::size_t>{3, 2, 0}));
  EXPECT_EQ(shortest_parent_chain(graph, eligible, 5, 3), (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_TRUE(shortest_parent_chain(graph, eligible, 3, 0).empty());
  EXPECT_TRUE(shortest_parent_chain(graph, eligible, 1, 3).empty());
}

TEST(StateLinks, CandidatesAreModelsRootsLeavesAndModelData) {
  std::vector<CandidateFacts> states = {
      {StateKind::kData, true, false, false},                                            // root
      {StateKind::kData, false, false, false},                                           // inner
      {StateKind::kModel, false, false, false}, {StateKind::kData, false, true, false},  // leaf
      {StateKind::kData, false, false, true},                                            // model data
  };
  EXPECT_EQ(candidate_positions(states, false), (std::vector<std::size_t>{0, 2, 3, 4}));
  EXPECT_EQ(candidate_positions(states, true), (std::vector<std::size_t>{2, 3, 4}));
}

TEST(StateLinks, TablesJoinedOrReturnedByAStepOfTheirOwnAreCandidates) {
  std::vector<CandidateFacts> states = {
      {StateKind::kData, true, false, false},         // root
      {StateKind::kData, false, false, false},        // inner
      {StateKind::kData, false, false, false, true},  // merged, or returned by a function
  };
  EXPECT_EQ(candidate_positions(states, false), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(candidate_positions(states, true), (std::vector<std::size_t>{2}));
}

TEST(StateLinks, LabelsComeFromTheParentThatHoldsTheirColumns) {
  // `train_test_split(encoded, data["defaulted"])`: the labels' parents are the table of
  // examples and the encoded features; only the first holds the label.
  const std::vector<std::vector<std::string>> parents = {
      {"age", "income", "region", "defaulted"}, {"age", "income", "region_east", "region_west"}, {}};
  EXPECT_EQ(labels_source_positions({"defaulted"}, parents), (std::vector<std::size_t>{0}));
  EXPECT_EQ(labels_source_positions({"defaulted", "age"}, parents), (std::vector<std::size_t>{0}));
  EXPECT_EQ(labels_source_positions({"age"}, parents), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(labels_source_positions({"churned"}, parents).empty());
  EXPECT_TRUE(labels_source_positions({}, parents).empty());
}

TEST(StateLinks, StatementsThatCombineTables) {
  for (const char* text : {"data = pd.merge(a, b, on='k')", "data = a.merge(b)", "now = pd.concat([now, now.iloc[:3]])",
                           "wide = left.join(right)", "m = pd.merge (a, b)"}) {
    EXPECT_TRUE(calls_table_combination(text)) << text;
  }
  for (const char* text : {"data = data.assign(merged=1)", "x = remerge(a)", "frame = frame.dropna()",
                           "label = ', '.joined", "y = concatenate(a)"}) {
    EXPECT_FALSE(calls_table_combination(text)) << text;
  }
}

TEST(StateLinks, ValidationLabelsPreferNamedStates) {
  bool nameless = true;
  EXPECT_EQ(validation_labels_choice({{true, true, false}, {false, true, true}, {true, true, true}}, nameless), 2u);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(validation_labels_choice({{true, false, true}, {true, true, false}}, nameless), 1u);
  EXPECT_TRUE(nameless);
  EXPECT_EQ(validation_labels_choice({{true, false, true}}, nameless), StateIndex::npos);
  EXPECT_FALSE(nameless);
}

TEST(StateLinks, ValidationLabelsPreferTheValidationDataScope) {
  bool nameless = true;
  // A named column made inside a helper comes before the label made beside the scored
  // data: the label still wins.
  EXPECT_EQ(validation_labels_choice({{true, true, true, false}, {true, true, false, true}, {true, true, true, true}},
                                     nameless),
            2u);
  EXPECT_FALSE(nameless);
  // Without a named one in that scope, a named one elsewhere still beats a nameless one.
  EXPECT_EQ(validation_labels_choice({{true, true, false, true}, {true, true, true, false}}, nameless), 1u);
  EXPECT_FALSE(nameless);
}

TEST(StateLinks, ValidationLabelsNeverHoldOtherRows) {
  bool nameless = true;
  // A named column of the same length beside the data, but of other rows, loses to a nameless
  // one of the same rows; with none of the same rows there are no labels.
  EXPECT_EQ(validation_labels_choice({{true, true, true, true, true}, {true, true, false, true, false}}, nameless), 1u);
  EXPECT_TRUE(nameless);
  EXPECT_EQ(validation_labels_choice({{true, true, true, true, true}, {true, true, true, false, true}}, nameless),
            StateIndex::npos);
  EXPECT_FALSE(nameless);
}

TEST(StateLinks, ValidationLabelsAreNoInputOfTheModel) {
  bool nameless = true;
  // A column the model reads (the scored data itself when it has one column, or a column of
  // it picked out by a filter's mask) is passed over for a later label, and alone gives none.
  EXPECT_EQ(validation_labels_choice({{true, true, false, true, false, true}, {true, true, true, true, false, false}},
                                     nameless),
            1u);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(validation_labels_choice({{true, true, true, true, false, true}, {true, true, false, true, false, true}},
                                     nameless),
            StateIndex::npos);
  EXPECT_FALSE(nameless);
}

TEST(StateLinks, AnotherColumnOfTheScoredRowsIsNoLabelOfThem) {
  // Facts: single feature, same rows, named, same scope, other rows, model input, fitted
  // column, same row labels, made beside, array, other column. A column of the held-out
  // table read on the way (`test["region"].map(codes)`) labels the scored rows as the table
  // does, but the model was fitted to predict another column: it is passed over, and alone
  // gives no labels, so that those read after the scoring are looked for.
  LabelCandidate region{true, true, false, true, false, false, false, true};
  region.other_column = true;
  const LabelCandidate unnamed{true, true, false, true, false, false, false, false};
  bool nameless = false;
  EXPECT_EQ(validation_labels_rank(region), -1);
  EXPECT_EQ(validation_labels_choice({region}, nameless), StateIndex::npos);
  EXPECT_EQ(validation_labels_choice({region, unnamed}, nameless), 1u);
  EXPECT_TRUE(nameless);
}

TEST(StateLinks, TheLabelsAModelWasFittedOnLabelNoOtherRows) {
  // Facts: single feature, same rows, named, same scope. A model fitted on every labelled row
  // scores fresh rows of the same number: the labels it was fitted on, named and beside, are
  // no labels of the fresh rows, and with no other candidate there are none.
  LabelCandidate fitted_on{true, true, true, true};
  bool nameless = false;
  EXPECT_EQ(validation_labels_choice({fitted_on}, nameless), 0u);
  fitted_on.fitted_labels_of_other_rows = true;
  EXPECT_EQ(validation_labels_rank(fitted_on), -1);
  EXPECT_EQ(validation_labels_choice({fitted_on}, nameless), StateIndex::npos);
  const LabelCandidate unnamed{true, true, false, false};
  EXPECT_EQ(validation_labels_choice({fitted_on, unnamed}, nameless), 1u);
  EXPECT_TRUE(nameless);
}

TEST(StateLinks, ValidationLabelsTiedToTheModelsLabelsComeFirst) {
  // Facts: single feature, same rows, named, same scope, other rows, model input, fitted
  // column, same row labels. A splitter's held-out positions (`train_rows, test_rows =
  // next(GroupKFold(...).split(...))`) come first, named and beside the scored data; the
  // held-out labels named as the fitted ones, or labelling the same rows, win.
  const LabelCandidate positions{true, true, true, true, false, false, false, false};
  const LabelCandidate named_as_fitted{true, true, true, true, false, false, true, false};
  const LabelCandidate same_rows_nameless{true, true, false, false, false, false, false, true};
  bool nameless = true;
  EXPECT_EQ(validation_labels_choice({positions, named_as_fitted}, nameless), 1u);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(validation_labels_choice({positions, same_rows_nameless}, nameless), 1u);
  EXPECT_TRUE(nameless);
  // Alone, the positions are still taken, as before.
  EXPECT_EQ(validation_labels_choice({positions}, nameless), 0u);
  // Only one made beside the scored data outranks it.
  EXPECT_EQ(validation_labels_rank(named_as_fitted) + 1, kBestLabelsRank);
}

TEST(StateLinks, OfTwoLabelCandidatesAlikeTheOneMadeBesideTheScoredDataWins) {
  // Facts: single feature, same rows, named, same scope, other rows, model input, fitted
  // column, same row labels, made beside. Arrays label no rows: the split's held-out labels
  // (`train_test_split(X, y)`) and those filtered with the held-out features on the scored
  // data's own line (`X_test, y_test = X_test[kept], y_test[kept]`) have the same length.
  const LabelCandidate split{true, true, true, true, false, false, false, false, false};
  const LabelCandidate filtered{true, true, true, true, false, false, false, false, true};
  bool nameless = true;
  EXPECT_EQ(validation_labels_choice({split, filtered}, nameless), 1u);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(validation_labels_choice({filtered, split}, nameless), 0u);
  // Tied to the model's labels still comes first.
  const LabelCandidate fitted{true, true, true, true, false, false, true, false, false};
  EXPECT_EQ(validation_labels_choice({filtered, fitted}, nameless), 1u);
  const LabelCandidate fitted_beside{true, true, true, true, false, false, true, false, true};
  EXPECT_EQ(validation_labels_rank(fitted_beside), kBestLabelsRank);
}

TEST(StateLinks, LabelsReadLaterAreOnlyTheColumnTheModelWasFittedToPredict) {
  // Facts: single feature, same rows, named, same scope, other rows, model input, fitted column.
  const LabelCandidate predictions{true, true, true, true, false, false, false};
  const LabelCandidate popped_label{true, true, true, true, false, false, true};
  const LabelCandidate metric_label{true, true, false, true, false, false, true};
  const LabelCandidate other_rows_label{true, true, true, true, true, false, true};
  bool nameless = true;
  // The model's predictions come first in the store and have the scored rows: never taken.
  EXPECT_EQ(late_labels_choice({predictions, popped_label}, nameless), 1u);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(late_labels_choice({predictions, metric_label}, nameless), 1u);
  EXPECT_TRUE(nameless);
  EXPECT_EQ(late_labels_choice({predictions, other_rows_label}, nameless), StateIndex::npos);
  EXPECT_FALSE(nameless);
  // At the scoring the predictions would still be taken where nothing else is there; the
  // choice after the run asks for more.
  EXPECT_EQ(validation_labels_choice({predictions}, nameless), 0u);
}

TEST(StateLinks, PredictionsEqualToTheLabelsAreNoLabelsReadLater) {
  // Facts: single feature, same rows, named, same scope, other rows, model input, fitted
  // column, same row labels, made beside, array. A model that gives every held-out label back
  // (a feature made from it) predicts an array equal to the label column, which names it so.
  const LabelCandidate predictions{true, true, true, true, false, false, true, false, true, true};
  const LabelCandidate metric_label{true, true, false, true, false, false, true, false, false, false};
  const LabelCandidate metric_line_label{true, true, false, true, false, false, true, false, true, false};
  const LabelCandidate labels_array{true, true, true, true, false, false, true, false, false, true};
  bool nameless = false;
  EXPECT_EQ(late_labels_choice({predictions, metric_label}, nameless), 1u);
  EXPECT_TRUE(nameless);
  EXPECT_EQ(late_labels_choice({predictions}, nameless), StateIndex::npos);
  // The label column read on the scoring's own line, and an array of it read on a later one.
  EXPECT_EQ(late_labels_choice({predictions, metric_line_label}, nameless), 1u);
  EXPECT_EQ(late_labels_choice({predictions, labels_array}, nameless), 1u);
  EXPECT_FALSE(nameless);
}

TEST(StateLinks, TheSourceTableOfAModelInputIsTheLastNamedTableOfItsRowsAndColumns) {
  // Facts: named, same rows, holds the input's columns.
  const SourceCandidate whole{true, false, true};     // the frame before the split
  const SourceCandidate split{true, true, true};      // the held-out part
  const SourceCandidate filtered{true, true, true};   // the held-out part once filtered (no row left out)
  const SourceCandidate nameless{false, true, true};  // a column of the mask
  const SourceCandidate fewer{true, true, false};     // a table of the same rows without the columns
  EXPECT_EQ(source_table_choice({whole, split, filtered, nameless, fewer}), 2u);
  EXPECT_EQ(source_table_choice({whole, split}), 1u);
  EXPECT_EQ(source_table_choice({whole, nameless, fewer}), StateIndex::npos);
  EXPECT_EQ(source_table_choice({}), StateIndex::npos);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
