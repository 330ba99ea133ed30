#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/pellar_dataset_tree.hpp"
#include "core/algorithms/py/split_statistics.hpp"

namespace pellar::core::algorithms::py {

struct MetricSideMemo;

// `PellarMetricDecisionTree`: where a model metric (or its difference between the
// privileged and the unprivileged group) is worst on the validation rows of a dataset.
// The model runs once, at construction; scores come from the prediction cache made then.
class MetricDatasetTree : public PellarDatasetTree {
 public:
  MetricDatasetTree(nb::handle x, nb::handle model, nb::handle metric, bool maximize, double threshold,
                    std::int64_t min_samples, std::int64_t max_depth, bool use_metric_diff, bool find_most_granular,
                    nb::handle split_on_features, nb::handle bias_params, nb::handle stop_min_threshold,
                    nb::handle stop_max_threshold, nb::dict kwargs);

  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, nb::handle split_value, const std::string& split_feature,
                         const std::string& split_symbol) override;
  bool sweeps(nb::handle node) override;
  bool answers_ahead(nb::handle node) override;
  void answer_ahead(const std::vector<PlannedNode>& nodes) override;
  // A level's nodes have their sides counted in the same queries, as a node's later sibling
  // has (the nodes of a level hold no row in common).
  bool plans_levels() const override { return true; }
  std::unique_ptr<SweepJob> prepare_sweep(nb::handle node, const std::string& feature, bool categorical,
                                          const std::vector<nb::object>& candidates) override;
  std::unique_ptr<SweepJob> prepare_finding_sweep(nb::handle node, const std::string& feature,
                                                  const std::vector<double>& fractions) override;
  /// The built-in sweep's state: whether each validation row's prediction is right, and the
  /// rows of the node last swept.
  struct SweepState;
  virtual nb::object score_from_cache(nb::handle cache, const std::string& condition);
  virtual nb::object score_condition(const std::string& condition);
  std::string get_title() override;
  /// The keys of the valid segments that are no finding beyond chance, by the rule the metric
  /// trees over frames apply (`segment_beyond_chance` at `level`): the successes are the
  /// segment's score's share of the rows its rate counts, or for a group difference the
  /// backend's counts of each group (kept untested where the backend does not count them). The
  /// root of a plain rate, with nothing outside it, is tested for its crossing only; a metric
  /// that is no built-in rate answers no segment.
  std::vector<std::string> segments_within_chance(double level);
  /// A node past the threshold is split no further only where its value lies past it beyond
  /// chance at its own counts (`crossing_beyond_chance` at `growth_level`); within chance it is
  /// split further, as a node within the threshold. Without its counts (a metric that is no
  /// built-in rate, a group difference on a backend that does not count the groups' hits) or
  /// with no growth level (NaN), a node past the threshold stops.
  bool stop_split(nb::handle node) override;
  /// Whether a leaf that stopped for its crossing beyond chance at `growth_level` is within
  /// chance of the threshold at the smaller `level`: grown at that level, the tree would split
  /// it further.
  bool stops_within_chance_at(double level);
  /// The level a node's crossing of the threshold is tested at while the tree grows (before
  /// the division by the candidate splits its rule was chosen among); NaN: not tested.
  double growth_level = std::numeric_limits<double>::quiet_NaN();
  /// Whether the tree's next growths keep what its last growth counted (its nodes' sides, their
  /// rows and its root's score), where they ask only of the nodes the last did not hold: on for
  /// the search that grows the tree again at a lower level right after it grew (over the same
  /// rows and prediction cache, which nothing refills between), off again after. Off, each
  /// growth counts afresh from its root.
  void keep_counts(bool on);
  /// The trees whose segments its step tests together (0: not known), which sets the level each
  /// growth's segments are tested at.
  std::size_t tested_trees = 0;
  /// Grown beside the step's other trees, the tree that its step would grow again at the level its
  /// segments give grows on at that level at once, keeping what it counted.
  bool grows_again_beside() override;

  nb::object metric;
  nb::object model;
  bool use_metric_diff = false;
  nb::object bias_params;
  nb::object positive_outcome_label;
  nb::object negative_outcome_label;
  nb::object privileged;
  nb::object unprivileged;
  nb::object protected_values;
  nb::object handler;
  std::string pred_label;
  nb::object pred_data;
  /// The prediction cache that construction filled (another tree may replace the dataset's).
  nb::object predictions_cache;
  /// The answers about the dataset's nodes shared with the other trees of a search over the
  /// same rows (none: the tree's own answers only).
  std::shared_ptr<NodeAnswersMemo> node_memo;
  NodeAnswersMemo* shared_node_answers(nb::handle dataset) override;
  /// What the trees of a search growing side by side ask of their sides together (none: the
  /// tree asks its own).
  std::shared_ptr<MetricSideMemo> side_memo;
  // The search's trees grow side by side where they share its memo.
  bool grows_beside_others() override;
  // Growing beside other trees, the growth counts afresh from its start, its root's rate counted
  // with the other trees' roots.
  void plan_root_score(nb::handle root) override;
  /// Keeps the backend's answer to the sides `question` of `node` asked (with `rate`); where
  /// none came, its rows and hits are asked apart.
  void take_sides(const DatasetTreeNode& node, const SidesQuestion& question, const SideRate& rate,
                  std::optional<SidesAnswer> answer);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  ReplacedSearchHooks probe_search_hooks() const override;

 private:
  std::shared_ptr<SweepState> sweep_state_;
  /// The built-in rate of side conditions over the cache `known_scores_cache_`, answered
  /// ahead by a backend that counts many sides' right predictions at once.
  std::unordered_map<std::string, nb::object> known_scores_;
  /// The backend's counts behind each of `known_scores_`.
  std::unordered_map<std::string, SideHits> known_hits_;
  /// Forgets what was counted ahead, for a growth over the current cache.
  void count_afresh();
  bool keeps_counts_ = false;
  /// A node's counts of the tree's rate: its successes and trials (for a group difference the
  /// privileged group's), and the unprivileged group's for a difference.
  struct NodeTrials {
    RateTrials first;
    RateTrials second;
  };
  /// The counts of `node`: read back from its plain rate's value, or for a group difference
  /// counted by the backend; none where neither is possible.
  std::optional<NodeTrials> node_trials(nb::handle node);
  /// The rows a plain rate's value counts over `node`, and its successes among them.
  std::optional<RateTrials> rate_trials_of(const DatasetTreeNode& node);
  /// The backend's counts of `node` answered ahead with its parent's sides over the current
  /// cache; none where they were not.
  const SideHits* known_hits_of(const DatasetTreeNode& node) const;
  /// Whether a node past the threshold stops, its crossing tested at `level` (it stops where
  /// its counts are unknown).
  bool crossing_stops(nb::handle node, double level);
  nb::object known_scores_cache_;
  /// Whether the sides of `node` are scored from a backend's counts.
  bool hits_ahead(nb::handle node);
  /// The built-in rate this tree's metric is, with its outcome; none for any other metric or
  /// an outcome not given.
  std::optional<SideRate> side_rate() const;
  /// The score of `condition` answered ahead over the current cache; invalid when not known.
  nb::object known_score(const std::string& condition) const;
  /// The node's validation rows into the sweep state; false when they do not fit it.
  bool node_rows(nb::handle node);
  nb::object evaluate(nb::handle data, nb::handle pred, nb::handle label, nb::handle protected_);
};

/// What the metric trees of one search over the same rows ask of their sides while they grow side
/// by side: each tree's questions of a level put off while `collecting`, then asked at once, the
/// rows of a side once and the hits of a side once per rate (the trees of one rate ask the same
/// sides where they split alike).
struct MetricSideMemo : DatasetDecisionTree::SideBySideQuestions {
  bool collecting = false;
  /// A question put off: the tree and node that asked it, with its rate.
  struct Pending {
    MetricDatasetTree* tree = nullptr;
    nb::object node;
    SidesQuestion question;
    SideRate rate;
  };
  std::vector<Pending> pending;
  void collect(bool on) override { collecting = on; }
  void answer() override;
  void next_level() override { pending.clear(); }
};

/// Grows those of `trees` that are metric trees sharing `memo` side by side
/// (`DatasetDecisionTree::grow_side_by_side`), each at `growth_level` (the level its own first
/// growth in the search takes), its segments tested among those of `tested_trees` trees.
void grow_metric_trees_side_by_side(const std::vector<nb::handle>& trees, const std::shared_ptr<MetricSideMemo>& memo,
                                    double growth_level, std::size_t tested_trees);

}  // namespace pellar::core::algorithms::py
