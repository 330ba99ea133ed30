#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/tree_trampoline.hpp"
#include "core/algorithms/segment_rules.hpp"

namespace pellar::core::algorithms::py {

namespace hook {
inline constexpr char score_condition[] = "score_condition";
inline constexpr char score_from_cache[] = "score_from_cache";
}  // namespace hook

// Segment trees over the dataset interface. A node holds no rows: it holds the condition
// text that selects them, and every question about its rows (counts, categories,
// quantiles, values) goes to the dataset with that text, so the same tree runs over any
// dataset that answers the interface.

/// How continuous features are cut: at a series of quantiles, or at the median only.
enum class SplitMode { PERCENTILES = 0, MEDIAN = 1 };

/// The clause of a condition text: the name in backticks (a backtick doubled), the
/// operator, and the value bare when it is a number or a boolean, else in single quotes
/// with backslashes and single quotes escaped.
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
class DatasetDecisionTree {
 public:
  DatasetDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask,
                      nb::handle dataset_segment, SplitMode mode);
  virtual ~DatasetDecisionTree() = default;
  DatasetDecisionTree(const DatasetDecisionTree&) = delete;
  DatasetDecisionTree& operator=(const DatasetDecisionTree&) = delete;

  void attach(nb::handle self);

  virtual bool is_split_feature(const std::string& column);
  virtual nb::object calculate_score(nb::handle node);
  virtual bool better_split_score(nb::handle score1, nb::handle score2, nb::handle split1, nb::handle split2);
  virtual nb::object score_split_categorical(nb::handle node, nb::handle split_value, const std::string& feature);
  virtual nb::object score_split_continuous(nb::handle node, nb::handle split_value, const std::string& feature);
  virtual nb::object find_best_split(nb::handle node);
  virtual bool stop_split(nb::handle node);
  virtual std::string get_real_name(const std::string& feature, nb::handle value);
  virtual bool is_node_segment_valid(nb::handle node);
  virtual std::string simplify_segment_name(const std::string& segment_name);
  virtual std::string get_title();
  virtual nb::object create_split_node(nb::handle node, nb::handle split_value, const std::string& split_symbol,
                                       const std::string& column_name);
  virtual void build_decision_tree();
  virtual nb::dict get_segments(bool simplify);
  virtual nb::dict get_all_segments(bool simplify, bool include_segments_below_min);
  virtual std::string as_dot();
  virtual bool exceeds_threshold(nb::handle node);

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
  /// Whether the instance's Python class replaces the operation `name`.
  virtual bool python_overrides(const char* /*name*/) const { return false; }

  nb::object x;
  nb::object y;
  nb::list nodes;
  std::int64_t min_samples = 2;
  std::int64_t max_depth = -1;
  bool disjoint_mask = false;
  nb::object dataset_segment;
  SplitMode continuous_split_mode = SplitMode::PERCENTILES;
  std::int64_t number_of_samples = 0;
  nb::object logger;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  bool debug_enabled() const;
  void debug(const std::string& message) const;

 private:
  nb::object summary(nb::handle node, bool simplify, std::string& key);
  nb::object swept_best_split(nb::handle node);
  bool categorical_candidates(nb::handle node, const std::string& feature, std::vector<nb::object>& values);
  bool continuous_candidates(nb::handle node, const std::string& feature, std::vector<nb::object>& thresholds);
  void score_candidates(nb::handle node, const std::string& feature, bool categorical,
                        const std::vector<nb::object>& values, SweepJob* job, nb::object& best,
                        nb::object& best_score);
  void consider(nb::handle candidate, const std::string& feature, nb::handle value, nb::object& best,
                nb::object& best_score);
};

// `PellarBaseDecisionTree` of the dataset trees: split features, direction and balance,
// stop values, the threshold, display values and rule simplification.
class PellarDatasetTree : public DatasetDecisionTree {
 public:
  PellarDatasetTree(nb::handle x, nb::handle y, double threshold, nb::handle stop_min_threshold,
                    nb::handle stop_max_threshold, std::int64_t min_samples, std::int64_t max_depth, bool maximize,
                    bool find_most_granular, nb::handle dataset_segment, SplitMode mode, nb::handle split_on_features,
                    nb::dict config);

  bool is_split_feature(const std::string& column) override;
  bool better_split_score(nb::handle score1, nb::handle score2, nb::handle split1, nb::handle split2) override;
  std::string get_real_name(const std::string& feature, nb::handle value) override;
  std::string simplify_segment_name(const std::string& segment_name) override;
  bool stop_split(nb::handle node) override;
  virtual nb::object score_split(nb::handle node, nb::handle split_value, const std::string& split_feature,
                                 const std::string& split_symbol);
  nb::object score_split_categorical(nb::handle node, nb::handle split_value, const std::string& feature) override;
  nb::object score_split_continuous(nb::handle node, nb::handle split_value, const std::string& feature) override;
  bool exceeds_threshold(nb::handle node) override;
  bool is_node_segment_valid(nb::handle node) override;
  virtual bool has_valid_children(nb::handle node);

  nb::dict config;
  bool maximize = true;
  bool find_most_granular = false;
  double threshold = 0.5;
  nb::object stop_min_threshold = nb::none();
  nb::object stop_max_threshold = nb::none();
  std::vector<std::string> num_dtypes;
  nb::object split_on_features;
  nb::dict cat_sets;
  nb::object and_splitter;
  nb::object whitespace_splitter;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  /// The side scores' split score: the better of the scored sides, a NaN losing to a number.
  nb::object better_side(nb::handle left, nb::handle right) const;

 private:
  std::optional<RuleColumns> rule_columns_;
};

// `PellarDriftDecisionTree`: where the values of one feature drift between a base and a
// comparison dataset.
class DriftDatasetTree : public PellarDatasetTree {
 public:
  DriftDatasetTree(nb::handle base, nb::handle comparison, std::string score_feature, nb::handle measure,
                   bool maximize, double threshold, nb::handle stop_min_threshold, nb::handle stop_max_threshold,
                   std::int64_t min_samples, std::int64_t max_depth, bool find_most_granular,
                   nb::handle split_on_features, nb::dict kwargs);

  bool is_split_feature(const std::string& column) override;
  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, nb::handle split_value, const std::string& split_feature,
                         const std::string& split_symbol) override;
  virtual nb::object score_condition(const std::string& condition);
  std::string get_title() override;
  bool sweeps(nb::handle node) override;
  std::unique_ptr<SweepJob> prepare_sweep(nb::handle node, const std::string& feature, bool categorical,
                                          const std::vector<nb::object>& candidates) override;
  std::unique_ptr<SweepJob> prepare_finding_sweep(nb::handle node, const std::string& feature,
                                                  const std::vector<double>& fractions) override;

  nb::object base_dataset;
  nb::object comparison_dataset;
  std::string score_feature;
  nb::object drift_measure;
  nb::dict kwargs;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  /// The built-in sweep's state: the buckets of the score feature's values in both datasets
  /// and the rows of the node last swept.
  struct SweepState;

 private:
  std::shared_ptr<SweepState> sweep_state_;
  /// The node's rows in both datasets into the sweep state; false when they do not fit it.
  bool node_rows(nb::handle node);
  /// A continuous sweep over `feature`'s values in both datasets, or None for other columns.
  std::unique_ptr<SweeperJob> continuous_job(const std::string& feature, bool floats_only);
};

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

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  std::shared_ptr<SweepState> sweep_state_;
  /// The node's validation rows into the sweep state; false when they do not fit it.
  bool node_rows(nb::handle node);
  nb::object evaluate(nb::handle data, nb::handle pred, nb::handle label, nb::handle protected_);
};

/// The condition of the side of a split opposite to `symbol` ("==" gives "!=", "<=" gives ">").
std::string opposite_symbol(const std::string& symbol);
/// `parent` and `clause` joined by " and " (the clause alone for an empty parent).
std::string join_condition(const std::string& parent, const std::string& clause);

// Trampolines: every operation can be replaced by a Python subclass.
#define PELLAR_DTREE_HOOK(convert, name, ...)                                                  \
  nanobind::detail::ticket nb_ticket(this->nb_trampoline, hook::name, false);                  \
  if (nb_ticket.key.is_valid()) {                                                              \
    return trampoline_detail::convert(this->nb_trampoline.base().attr(nb_ticket.key)(__VA_ARGS__)); \
  }                                                                                            \
  return Tree::name(__VA_ARGS__)

template <class Tree>
class PyDatasetTree : public Tree {
 public:
  NB_TRAMPOLINE(Tree, 24);

  bool is_split_feature(const std::string& c) override { PELLAR_DTREE_HOOK(to_bool, is_split_feature, c); }
  nb::object calculate_score(nb::handle n) override { PELLAR_DTREE_HOOK(to_object, calculate_score, n); }
  bool better_split_score(nb::handle a, nb::handle b, nb::handle s1, nb::handle s2) override {
    PELLAR_DTREE_HOOK(to_bool, better_split_score, a, b, s1, s2);
  }
  nb::object score_split_categorical(nb::handle n, nb::handle v, const std::string& f) override {
    PELLAR_DTREE_HOOK(to_object, score_split_categorical, n, v, f);
  }
  nb::object score_split_continuous(nb::handle n, nb::handle v, const std::string& f) override {
    PELLAR_DTREE_HOOK(to_object, score_split_continuous, n, v, f);
  }
  nb::object find_best_split(nb::handle n) override { PELLAR_DTREE_HOOK(to_object, find_best_split, n); }
  bool stop_split(nb::handle n) override { PELLAR_DTREE_HOOK(to_bool, stop_split, n); }
  std::string get_real_name(const std::string& f, nb::handle v) override {
    PELLAR_DTREE_HOOK(to_text, get_real_name, f, v);
  }
  bool is_node_segment_valid(nb::handle n) override { PELLAR_DTREE_HOOK(to_bool, is_node_segment_valid, n); }
  std::string simplify_segment_name(const std::string& s) override {
    PELLAR_DTREE_HOOK(to_text, simplify_segment_name, s);
  }
  std::string get_title() override { PELLAR_DTREE_HOOK(to_text, get_title); }
  nb::object create_split_node(nb::handle n, nb::handle v, const std::string& s, const std::string& c) override {
    PELLAR_DTREE_HOOK(to_object, create_split_node, n, v, s, c);
  }
  void build_decision_tree() override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline, hook::build_decision_tree, false);
    if (nb_ticket.key.is_valid()) {
      this->nb_trampoline.base().attr(nb_ticket.key)();
      return;
    }
    Tree::build_decision_tree();
  }
  nb::dict get_segments(bool s) override { PELLAR_DTREE_HOOK(to_dict, get_segments, s); }
  nb::dict get_all_segments(bool s, bool b) override { PELLAR_DTREE_HOOK(to_dict, get_all_segments, s, b); }
  std::string as_dot() override { PELLAR_DTREE_HOOK(to_text, as_dot); }
  bool exceeds_threshold(nb::handle n) override { PELLAR_DTREE_HOOK(to_bool, exceeds_threshold, n); }

  bool python_overrides(const char* name) const override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline, name, false);
    return nb_ticket.key.is_valid();
  }
};

template <class Tree>
class PyPellarDatasetTree : public PyDatasetTree<Tree> {
 public:
  using PyDatasetTree<Tree>::PyDatasetTree;
  nb::object score_split(nb::handle n, nb::handle v, const std::string& f, const std::string& s) override {
    PELLAR_DTREE_HOOK(to_object, score_split, n, v, f, s);
  }
  bool has_valid_children(nb::handle n) override { PELLAR_DTREE_HOOK(to_bool, has_valid_children, n); }
};

class PyDriftDatasetTree : public PyPellarDatasetTree<DriftDatasetTree> {
 public:
  using Tree = DriftDatasetTree;
  using PyPellarDatasetTree<DriftDatasetTree>::PyPellarDatasetTree;
  nb::object score_condition(const std::string& c) override { PELLAR_DTREE_HOOK(to_object, score_condition, c); }
};

class PyMetricDatasetTree : public PyPellarDatasetTree<MetricDatasetTree> {
 public:
  using Tree = MetricDatasetTree;
  using PyPellarDatasetTree<MetricDatasetTree>::PyPellarDatasetTree;
  nb::object score_condition(const std::string& c) override { PELLAR_DTREE_HOOK(to_object, score_condition, c); }
  nb::object score_from_cache(nb::handle cache, const std::string& c) override {
    PELLAR_DTREE_HOOK(to_object, score_from_cache, cache, c);
  }
};

}  // namespace pellar::core::algorithms::py
