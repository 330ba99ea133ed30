#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/algorithms/py/dataset_tree.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::algorithms::py {

// The trees of one step grow side by side: each takes its levels as its own growth a level at a
// time takes them, and between the levels the questions of every tree's level go to the backend
// together. The shared answers are those each tree's own questions would have got (the backend
// answers each node and feature on its own rows), so each tree finds them known and grows as it
// grows alone.

namespace {

// Whether `features` holds `feature`.
bool holds_feature(const std::vector<CandidateFeature>& features, const CandidateFeature& feature) {
  for (const CandidateFeature& one : features) {
    if (one.name == feature.name && one.categorical == feature.categorical) return true;
  }
  return false;
}

}  // namespace

void DatasetDecisionTree::candidates_beside(const std::vector<DatasetDecisionTree*>& trees) {
  const SplitStatistics& statistics = split_statistics();
  if (trees.empty() || statistics.node_candidates == nullptr || statistics.claims_candidates == nullptr) return;
  DatasetDecisionTree& first = *trees.front();
  nb::handle dataset = first.x;
  NodeAnswersMemo* shared = first.shared_node_answers(dataset);
  if (shared == nullptr) return;
  // Each tree's nodes and features not yet answered; the nodes of all trees, once each.
  struct Wanted {
    std::vector<CandidateFeature> features;
    std::string key;
    std::size_t node = 0;
  };
  std::vector<Wanted> wanted;
  std::vector<CandidateNode> nodes;
  std::unordered_map<std::string, std::size_t> node_places;
  std::vector<CandidateFeature> features;
  for (DatasetDecisionTree* tree : trees) {
    if (!tree->x.is(dataset) || !tree->dataset_segment.is(first.dataset_segment)) continue;
    if (tree->shared_node_answers(dataset) != shared) continue;
    if (!tree->asked_once(GrowthQuestion::kBackendCandidates, dataset, nb::none(),
                          [&] { return statistics.claims_candidates(dataset); })) {
      continue;
    }
    std::vector<CandidateFeature> asked;
    tree->searched_features(asked);
    if (asked.empty()) continue;
    for (const nb::object& node_handle : tree->level_) {
      const DatasetTreeNode& node = as_dataset_node(node_handle);
      if (!node.x_dataset.is(dataset) || node.number_of_samples <= 0) continue;
      if (tree->sweeps(node_handle) || !tree->answers_ahead(node_handle)) continue;
      std::vector<double> fractions = tree->candidate_fractions(node);
      std::string key = candidates_key(asked, first.dataset_segment, fractions, node.x_mask);
      if (shared->candidates.count(key) != 0) continue;
      auto [place, added] =
          node_places.emplace(shared_answer_key("", first.dataset_segment, fractions, node.x_mask), nodes.size());
      if (added) nodes.push_back({node.x_mask, std::move(fractions)});
      wanted.push_back({asked, std::move(key), place->second});
    }
    for (const CandidateFeature& feature : asked) {
      if (!holds_feature(features, feature)) features.push_back(feature);
    }
  }
  if (wanted.empty()) return;
  // A level's nodes in aggregates of the size one tree's level asks at once.
  std::vector<std::optional<std::vector<FeatureCandidatesAnswer>>> answered(nodes.size());
  for (std::size_t begin = 0; begin < nodes.size(); begin += kLevelNodesTogether) {
    const std::size_t end = std::min(nodes.size(), begin + kLevelNodesTogether);
    const std::vector<CandidateNode> chunk(nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                                           nodes.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<std::vector<FeatureCandidatesAnswer>> answers =
        statistics.node_candidates(dataset, first.dataset_segment, chunk, features);
    if (answers.size() != chunk.size()) continue;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (answers[i].size() == features.size()) answered[begin + i] = std::move(answers[i]);
    }
  }
  // Each tree's answers in the order of its own features.
  for (const Wanted& one : wanted) {
    const auto& answers = answered[one.node];
    if (!answers) continue;
    std::vector<FeatureCandidatesAnswer> own;
    for (const CandidateFeature& feature : one.features) {
      for (std::size_t k = 0; k < features.size(); ++k) {
        if (features[k].name == feature.name && features[k].categorical == feature.categorical) {
          own.push_back((*answers)[k]);
          break;
        }
      }
    }
    shared->candidates.emplace(one.key, std::move(own));
  }
}

void DatasetDecisionTree::cuts_beside(const std::vector<DatasetDecisionTree*>& trees) {
  const SplitStatistics& statistics = split_statistics();
  if (trees.empty() || statistics.nodes_instant_cuts == nullptr) return;
  DatasetDecisionTree& first = *trees.front();
  nb::handle dataset = first.x;
  if (nb::isinstance<datasets::py::BasePandasDatasetMixin>(dataset)) return;
  NodeAnswersMemo* shared = first.shared_node_answers(dataset);
  if (shared == nullptr) return;
  std::vector<InstantQuestion> questions;
  std::vector<std::string> keys;
  std::unordered_map<std::string, bool> asked_keys;
  for (DatasetDecisionTree* tree : trees) {
    if (!tree->x.is(dataset) || !tree->dataset_segment.is(first.dataset_segment)) continue;
    if (tree->shared_node_answers(dataset) != shared || tree->continuous_split_mode != SplitMode::PERCENTILES) continue;
    std::vector<CandidateFeature> asked;
    std::vector<std::string> dated;
    for (const SearchedFeature& feature : tree->searched_features(asked)) {
      if (!feature.asked && tree->holds_dates(feature.feature)) dated.push_back(feature.feature);
    }
    if (dated.empty()) continue;
    for (const nb::object& node_handle : tree->level_) {
      const DatasetTreeNode& node = as_dataset_node(node_handle);
      if (!node.x_dataset.is(dataset) || node.number_of_samples <= 0 || !tree->answers_ahead(node_handle)) continue;
      const std::vector<double> points = quantile_grid(tree->min_samples, node.number_of_samples).points;
      for (const std::string& feature : dated) {
        std::string key = shared_answer_key(feature, first.dataset_segment, points, node.x_mask);
        if (shared->cuts.count(key) != 0 || !asked_keys.emplace(key, true).second) continue;
        questions.push_back({node.x_mask, feature, points});
        keys.push_back(std::move(key));
      }
    }
  }
  // One question is asked as the node asks it.
  if (questions.size() < 2) return;
  const std::vector<InstantCuts> answers = statistics.nodes_instant_cuts(dataset, first.dataset_segment, questions);
  if (answers.size() != questions.size()) return;
  for (std::size_t i = 0; i < answers.size(); ++i) shared->cuts.emplace(std::move(keys[i]), answers[i]);
}

bool DatasetDecisionTree::grows_on(DatasetDecisionTree& tree, LevelGrowth& growth) {
  // A tree grown again right after its growth grows on from its leaves here, its new nodes
  // asked with the other trees' levels.
  tree.list_depth_first();
  return tree.grows_again_beside() && tree.take_leaves(growth);
}

void DatasetDecisionTree::grow_side_by_side(const std::vector<DatasetDecisionTree*>& all,
                                            SideBySideQuestions& questions) {
  std::vector<DatasetDecisionTree*> trees;
  for (DatasetDecisionTree* tree : all) {
    if (tree == nullptr || !tree->grows_beside_others()) continue;
    if (!trees.empty() && (!tree->x.is(trees.front()->x) || !tree->dataset_segment.is(trees.front()->dataset_segment)))
      continue;
    trees.push_back(tree);
  }
  if (trees.size() < 2) return;
  // What a growth holds while it runs goes when it ends; a tree that did not finish (its road
  // was another, or the trees met a fault) is left to grow alone, as if never started.
  struct Growing {
    DatasetDecisionTree* tree;
    LevelGrowth growth;
    bool finished = false;
  };
  std::vector<Growing> growing;
  struct Scope {
    std::vector<Growing>& growing;
    SideBySideQuestions& questions;
    ~Scope() {
      questions.collect(false);
      for (Growing& one : growing) {
        DatasetDecisionTree& tree = *one.tree;
        tree.growth_.reset();
        tree.level_.clear();
        tree.plans_kept_ = false;
        tree.grown_beside_ = one.finished;
        if (!one.finished) {
          tree.nodes = nb::list();
          tree.planned_siblings_.clear();
        }
      }
    }
  } scope{growing, questions};
  for (DatasetDecisionTree* tree : trees) growing.push_back({tree, {}, false});
  try {
    std::vector<nb::object> roots;
    for (Growing& one : growing) {
      one.tree->growth_.emplace(GrowthProbes{one.tree->probe_search_hooks(), {}});
      one.tree->plans_kept_ = true;
      roots.push_back(one.tree->start_growth());
    }
    questions.collect(true);
    for (std::size_t i = 0; i < growing.size(); ++i) growing[i].tree->plan_root_score(roots[i]);
    questions.collect(false);
    questions.answer();
    std::vector<Growing*> level;
    for (std::size_t i = 0; i < growing.size(); ++i) {
      DatasetDecisionTree& tree = *growing[i].tree;
      as_dataset_node(roots[i]).score = tree.calculate_score(roots[i]);
      // A tree whose growth goes node by node grows alone.
      if (!tree.grows_levels(roots[i])) continue;
      growing[i].growth.level = {roots[i]};
      if (tree.take_level(growing[i].growth) || grows_on(tree, growing[i].growth)) {
        level.push_back(&growing[i]);
      } else {
        growing[i].finished = true;
      }
    }
    while (!level.empty()) {
      questions.next_level();
      std::vector<DatasetDecisionTree*> level_trees;
      for (Growing* one : level) level_trees.push_back(one->tree);
      candidates_beside(level_trees);
      cuts_beside(level_trees);
      questions.collect(true);
      for (DatasetDecisionTree* tree : level_trees) tree->plan_level();
      questions.collect(false);
      questions.answer();
      std::vector<Growing*> next;
      for (Growing* one : level) {
        one->tree->split_level(one->growth);
        if (one->tree->take_level(one->growth) || grows_on(*one->tree, one->growth)) {
          next.push_back(one);
        } else {
          one->finished = true;
        }
      }
      level = std::move(next);
    }
  } catch (nb::python_error& error) {
    // Each tree left grows alone, and meets a real fault there; an interruption ends the step.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  questions.next_level();
}

}  // namespace pellar::core::algorithms::py
