#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/replaced_search_hooks.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/algorithms/py/tree_logger.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"

namespace pellar::core::algorithms::py {

// Segment trees over the dataset interface. A node holds no rows: it holds the condition
// text that selects them, and every question about its rows (counts, categories,
// quantiles, values) goes to the dataset with that text, so the same tree runs over any
// dataset that answers the interface.

/// How continuous features are cut: at a series of quantiles, or at the median only.
enum class SplitMode { PERCENTILES = 0, MEDIAN = 1 };

/// The clause of a condition text (`algorithms::condition_clause`) for a Python split
/// value: bare when it is a number or a boolean, else quoted text.
std::string condition_clause(const std::string& feature, const std::string& symbol, nb::handle value);

/// `DatasetTreeNode` (shown as `TreeNode`): one node of a dataset tree.
class DatasetTreeNode {
 public:
  nb::object x_dataset;
  std::string x_mask;
  nb::object y_dataset = nb::none();
  nb::object y_mask = nb::none();
  std::int64_t parent_index = -1;
  nb::list child_indices;
  nb::object score = nb::none();
  std::string segment_name;
  std::int64_t number_of_samples = 0;
  std::int64_t depth = 0;
  /// The candidate splits the node's search compared (its children's rule was chosen among them).
  std::int64_t splits_compared = 0;

  bool isleaf() const { return nb::len(child_indices) == 0; }
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Makes a node; `number_of_samples` none counts the rows on the dataset.
nb::object make_dataset_node(nb::handle x_dataset, const std::string& x_mask, nb::handle y_dataset, nb::handle y_mask,
                             std::int64_t depth, const std::string& segment_name, nb::handle dataset_segment,
                             nb::handle number_of_samples);
DatasetTreeNode& as_dataset_node(nb::handle node);

class SweeperJob;

/// Native work of a built-in sweep over one feature of one node: made with the interpreter
/// lock, run without it (on a worker thread when features run in parallel), its split
/// results read with the lock again.
class SweepJob {
 public:
  virtual ~SweepJob() = default;
  virtual void run() = 0;
  virtual std::vector<nb::object> results() = 0;

  /// A continuous feature whose candidates the sweep finds itself, as the library's datasets
  /// answer `all_identical` and `quantiles`: the quantile fractions (set before the run),
  /// then whether the feature splits and its thresholds, ascending and distinct.
  bool finds_candidates = false;
  std::vector<double> fractions;
  bool splits = true;
  std::vector<double> thresholds;

 protected:
  /// Finds the thresholds from the node's values (NaN for a missing one); false when the
  /// values do not split.
  bool find_thresholds(std::span<const double> node_values);
};

// `BaseDecisionTree` of the dataset trees: growth, split search, segment listings and DOT.
/// A backend's answers about the nodes of one dataset that the trees of one search share (the
/// dataset does not change while the search runs): a node's candidates, by the features
/// asked, the segment, the quantile fractions and its condition; a date-time feature's cuts,
/// by the feature, the segment, the fractions and the condition.
struct NodeAnswersMemo {
  std::unordered_map<std::string, std::vector<FeatureCandidatesAnswer>> candidates;
  std::unordered_map<std::string, InstantCuts> cuts;
};

class DatasetDecisionTree : public TreeLogger {
 public:
  DatasetDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask,
                      nb::handle dataset_segment, SplitMode mode);
  virtual ~DatasetDecisionTree() = default;
  DatasetDecisionTree(const DatasetDecisionTree&) = delete;
  DatasetDecisionTree& operator=(const DatasetDecisionTree&) = delete;

  void attach(nb::handle self);

  // The operations: those of both families, then the dataset trees' own.
  PELLAR_SEGMENT_TREE_OPERATIONS;
  virtual bool better_split_score(nb::handle score1, nb::handle score2, nb::handle split1, nb::handle split2);
  virtual nb::object create_split_node(nb::handle node, nb::handle split_value, const std::string& split_symbol,
                                       const std::string& column_name);

  /// Whether the tree's built-in sweep may score the candidates of `node` (no debug lines,
  /// no replaced scoring hook, the library's own datasets).
  virtual bool sweeps(nb::handle node);
  /// The built-in sweep of the candidates of `feature` in `node`: its results are the split
  /// results of every candidate, exactly as the score hooks would answer them. None: the
  /// hooks score this feature.
  virtual std::unique_ptr<SweepJob> prepare_sweep(nb::handle node, const std::string& feature, bool categorical,
                                                  const std::vector<nb::object>& candidates);
  /// The built-in sweep of a continuous feature that finds its own candidates at the quantile
  /// `fractions`, or None (the dataset then gives the candidates).
  virtual std::unique_ptr<SweepJob> prepare_finding_sweep(nb::handle node, const std::string& feature,
                                                          const std::vector<double>& fractions);
  /// The candidates of one feature of a node, as the split search scores them.
  struct FeatureCandidates {
    std::string feature;
    bool categorical = false;
    std::vector<nb::object> values;
  };
  /// Whether the tree has the answers about a node's candidates computed all at once, ahead of
  /// scoring them through its hooks (a backend that runs a job per question).
  virtual bool answers_ahead(nb::handle /*node*/) { return false; }
  /// A node and the candidates of its features, as the search plans them.
  struct PlannedNode {
    nb::handle node;
    std::vector<FeatureCandidates> candidates;
  };
  /// Computes those answers for the node searched (first) and any siblings of it planned with
  /// it (after); the hooks then find them known.
  virtual void answer_ahead(const std::vector<PlannedNode>& /*nodes*/) {}
  /// Whether `answer_ahead` answers the node's later siblings with the node, in the same
  /// questions.
  virtual bool answers_siblings_ahead() const { return false; }
  /// Whether a later sibling is planned with the node even where planning it asks the backend
  /// its date-time features' cuts (else only where the node's answers plan every feature).
  virtual bool cuts_siblings_ahead() const { return false; }
  /// Whether the tree grows a level at a time where it answers ahead, so that the nodes of one
  /// level are planned and answered together as siblings are (the nodes listed as the
  /// depth-first growth lists them).
  virtual bool plans_levels() const { return false; }
  /// The most nodes of one level planned together (the node searched and those after it).
  static constexpr std::size_t kLevelNodesTogether = 16;
  /// The rows of `condition` in `x` when answered ahead, else None (the dataset counts them).
  virtual nb::object known_rows_of(const std::string& /*condition*/) { return nb::none(); }
  /// How a feature of `x` is cut: into its categories, at thresholds, or not at all. A
  /// feature holding date-times is cut at thresholds over its instants (its nanoseconds),
  /// whichever kind the dataset lists it under.
  enum class FeatureSplit { kNone, kCategories, kThresholds };
  FeatureSplit feature_split(nb::handle feature);
  /// Whether `feature` holds date-times on `x` (asked of the dataset once per feature).
  bool holds_dates(const std::string& feature);
  /// The number of candidate splits the search of a node's parent compared (1 for the
  /// root): the number its rule was chosen among.
  std::int64_t chosen_among(const DatasetTreeNode& node);
  /// A node's key in the segment listings.
  std::string segment_key(const DatasetTreeNode& node, bool simplify);
  /// Whether the instance's Python class replaces the operation `name`.
  virtual bool python_overrides(const char* /*name*/) const { return false; }
  /// The answers about `dataset`'s nodes that this tree shares with the other trees of its
  /// search; none where it keeps its own only.
  virtual NodeAnswersMemo* shared_node_answers(nb::handle /*dataset*/) { return nullptr; }

  /// What trees growing side by side ask of their backend together: the questions their
  /// planning puts off while `collecting`, then answered all at once.
  struct SideBySideQuestions {
    virtual ~SideBySideQuestions() = default;
    /// Whether the trees' side questions are put off (true) or asked as they come.
    virtual void collect(bool collecting) = 0;
    /// Answers what was put off, where the trees then find it known.
    virtual void answer() = 0;
    /// Drops what is still put off (a level's growth that did not finish).
    virtual void next_level() = 0;
  };
  /// Grows `trees` (over the same dataset and segment) side by side, a level of every tree at a
  /// time: a level's candidates of all the trees in the same aggregates, their date-time cuts in
  /// the same jobs, and the sides their planning asks answered by `questions` at once. Each tree is
  /// the one its own growth gives, and keeps that growth for its next `build_decision_tree`. A tree
  /// whose growth takes another road, or trees meeting a fault, are left to grow alone.
  static void grow_side_by_side(const std::vector<DatasetDecisionTree*>& trees, SideBySideQuestions& questions);
  /// Whether the tree takes its levels beside other trees where its growth takes them in turn.
  virtual bool grows_beside_others() { return false; }
  /// Plans the root's own score ahead (its questions asked where the backend answers them).
  virtual void plan_root_score(nb::handle /*root*/) {}
  /// Whether the tree, its growth beside others just ended, grows again at once as its step would
  /// grow it again right after (the tree makes itself ready for that growth): its leaves are then
  /// searched again where they no longer stop, beside the other trees' levels.
  virtual bool grows_again_beside() { return false; }
  /// Whether the next `build_decision_tree` keeps the growth the tree had beside others.
  bool keeps_growth_beside() const { return grown_beside_; }

  nb::object x;
  nb::object y;
  nb::list nodes;
  std::int64_t min_samples = 2;
  std::int64_t max_depth = -1;
  bool disjoint_mask = false;
  nb::object dataset_segment;
  SplitMode continuous_split_mode = SplitMode::PERCENTILES;
  std::int64_t number_of_samples = 0;
  std::map<std::string, bool> date_features_;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  /// Which search hooks the instance's class replaces: as found when the running growth
  /// began (so every node of one growth reads one answer), else as found now.
  ReplacedSearchHooks replaced_search_hooks() const;
  /// Whether the plans of a level's nodes are kept from its planning to their search (the tree
  /// grows beside others).
  bool keeps_level_plans() const { return plans_kept_; }
  /// Asks the instance's class which search hooks it replaces (of those its family has).
  virtual ReplacedSearchHooks probe_search_hooks() const;
  /// The questions a growth asks once of a class or a registry it reads (see `asked_once`).
  enum class GrowthQuestion {
    kColumnAccessors,    // whether a dataset's class keeps the library's column accessors
    kDefaultHistogram,   // whether the histogram handler of pandas Series is the default one
    kBackendCounts,      // whether a backend counts a dataset's conditions all at once
    kBackendDrift,       // whether a backend answers the drift sides of two datasets at once
    kBackendKs,          // whether a backend tests the drift sides of two datasets at once
    kBackendHits,        // whether a backend counts a prediction cache's right predictions at once
    kBackendCandidates,  // whether a backend finds the candidates of a dataset's nodes at once
  };
  /// The answer `ask()` gives to `question` about `about` and `also` (none: about nothing in
  /// particular): asked once per growth and objects, at the first node that needs it, and
  /// read at every node after; outside a growth, asked now. A class or a handler replaced
  /// while the tree grows is first seen by the next growth.
  bool asked_once(GrowthQuestion question, nb::handle about, nb::handle also, const std::function<bool()>& ask);
  /// The values of `feature` over every row of the tree's segment of `dataset`, as
  /// `feature_sample` reads them (from the dataset's table when its class keeps the library's
  /// column accessors, asked once per growth).
  std::optional<calculation_handlers::py::DoubleSample> sample_of(nb::handle dataset, const std::string& feature,
                                                                  bool floats_only);

 private:
  // What a growth asks once of the classes and registries it reads, held while it runs: the
  // hooks the tree's class replaces, then the answers `asked_once` was given.
  struct GrowthProbes {
    struct Answer {
      GrowthQuestion question;
      nb::object about;
      nb::object also;
      bool answer = false;
    };
    ReplacedSearchHooks hooks;
    std::vector<Answer> answers;
  };
  std::optional<GrowthProbes> growth_;  // set while `build_decision_tree` runs
  // While the tree grows a level at a time: the nodes of the level that split, in order.
  std::vector<nb::object> level_;
  // A growth a level at a time, taken a level at a step: the level's nodes and their places in
  // the node list, then those of the level's nodes that split.
  struct LevelGrowth {
    std::vector<std::size_t> ids = {0};
    std::vector<nb::object> level;
    std::vector<std::size_t> searched;
  };
  /// The growth's settings and node list, with the root made (not scored).
  nb::object start_growth();
  /// Puts the level's nodes that split in `level_`; false when none does.
  bool take_level(LevelGrowth& growth);
  /// Searches each node of `level_` and makes its children the next level.
  void split_level(LevelGrowth& growth);
  /// Takes the leaves of the grown tree that split as its next level; false when none does. A node
  /// that splits keeps its split whatever its leaves do, so the tree grown on from its leaves is
  /// the tree grown afresh (listed depth first again when it ends).
  bool take_leaves(LevelGrowth& growth);
  /// The growth's end beside other trees: the tree listed depth first, then whether it grows on
  /// from its leaves (`grows_again_beside`), its next level in `growth`.
  static bool grows_on(DatasetDecisionTree& tree, LevelGrowth& growth);
  /// Plans every node of `level_` ahead as its search would (their answers asked), keeping the plans.
  void plan_level();
  // Grown beside other trees: the next `build_decision_tree` keeps that growth.
  bool grown_beside_ = false;
  // While the tree grows beside others: the plans of a level's nodes, kept from its planning to
  // their search (the root's among them).
  bool plans_kept_ = false;
  /// The features a node's search cuts, each with its place among those the backend is asked
  /// the candidates of (none: a date-time feature, cut at the backend's own instants).
  struct SearchedFeature {
    std::string feature;
    FeatureSplit split = FeatureSplit::kNone;
    std::optional<std::size_t> asked;
  };
  std::vector<SearchedFeature> searched_features(std::vector<CandidateFeature>& asked);
  /// The candidates of `node` as its search plans them, with the later nodes planned with it.
  std::vector<FeatureCandidates> planned_candidates(nb::handle node);
  /// Asks the candidates and date-time cuts of the level's nodes of all `trees` not yet known to
  /// their shared answers, in the same jobs.
  static void candidates_beside(const std::vector<DatasetDecisionTree*>& trees);
  static void cuts_beside(const std::vector<DatasetDecisionTree*>& trees);
  /// The fractions a node's candidates are asked at.
  std::vector<double> candidate_fractions(const DatasetTreeNode& node) const;
  /// The children of `current` (which does not stop), searched for its best split.
  std::pair<nb::object, nb::object> split_children(const nb::object& current);
  /// Whether this growth takes the tree a level at a time (no hook of the growth replaced).
  bool grows_levels(nb::handle root);
  /// Grows the tree from its scored root a level at a time.
  void grow_levels();
  /// Puts `nodes` in the order the depth-first growth lists them, their links renumbered.
  void list_depth_first();
  nb::object summary(nb::handle node, bool simplify, std::string& key);
  /// A node's key and summary in a segment map.
  std::pair<std::string, nb::object> listed(nb::handle node, bool simplify);
  nb::object swept_best_split(nb::handle node);
  // The candidates of a feature of a node, from the backend's answer about it where `known`
  // holds one, else from the dataset's questions.
  bool categorical_candidates(nb::handle node, const std::string& feature, std::vector<nb::object>& values,
                              const FeatureCandidatesAnswer* known = nullptr);
  bool continuous_candidates(nb::handle node, const std::string& feature, std::vector<nb::object>& thresholds,
                             const FeatureCandidatesAnswer* known = nullptr);
  /// The backend's answers about `features` of `node`, found with those of its siblings not yet
  /// searched in one job where the node's are not yet known; null where the backend does not
  /// answer (the dataset is asked).
  /// The siblings of `node` listed after it (they grow after its subtree) over its dataset, with
  /// rows; where the tree grows a level at a time, the nodes of its level searched after it.
  std::vector<nb::object> later_siblings(nb::handle node);
  const std::vector<FeatureCandidatesAnswer>* candidates_ahead(nb::handle node,
                                                               const std::vector<CandidateFeature>& features);
  // The backend's answers about the candidates of nodes of `known_candidates_dataset_`, by the
  // nodes' conditions, kept while one growth runs.
  std::unordered_map<std::string, std::vector<FeatureCandidatesAnswer>> known_candidates_;
  nb::object known_candidates_dataset_;
  /// Asks the backend the cuts of the date-time `features` of `nodes` (a node and the siblings
  /// planned with it) that are not yet known, all in the same jobs.
  void cuts_ahead(const std::vector<nb::handle>& nodes, const std::vector<std::string>& features);
  // The backend's cuts of date-time features of nodes of `known_cuts_dataset_`, by feature,
  // fractions and condition, kept while one growth runs.
  std::unordered_map<std::string, InstantCuts> known_cuts_;
  nb::object known_cuts_dataset_;
  // The candidates of later siblings, planned (and answered ahead) with the node searched before
  // them, by the siblings' conditions, kept with `known_candidates_`.
  std::unordered_map<std::string, std::vector<FeatureCandidates>> planned_siblings_;
  void score_candidates(nb::handle node, const std::string& feature, bool categorical,
                        const std::vector<nb::object>& values, SweepJob* job, nb::object& best, nb::object& best_score);
  void consider(nb::handle candidate, const std::string& feature, nb::handle value, nb::object& best,
                nb::object& best_score);
};

}  // namespace pellar::core::algorithms::py
