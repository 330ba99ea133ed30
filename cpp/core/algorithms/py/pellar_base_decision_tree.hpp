#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/tree_trampoline.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/trees/stop_rules.hpp"

namespace pellar::core::algorithms::py {

// A rule-text splitter shown as the tree's `and_splitter` / `whitespace_splitter`: it cuts
// at "and" (or at white space) outside double quotes and backticks, a backslash inside
// either escaping the next character.
class RuleSplitter {
 public:
  explicit RuleSplitter(bool clauses) : clauses(clauses) {}
  std::vector<std::string> split(const std::string& text) const;
  const char* pattern() const;
  bool clauses;
};

/// The settings of a configured tree, worked out from the constructor's arguments before
/// the frames are converted.
struct PellarSettings {
  nb::dict config;
  std::vector<std::string> continuous;
  std::vector<std::string> categorical;
  bool maximize = true;
  bool find_most_granular = false;
  std::vector<std::string> num_dtypes;
  nb::object split_on_features;
  double threshold = 0.5;
  nb::dict cat_sets;
  bool disjoint_mask = false;
};

// What every concrete tree over frames answers itself: its node score, its split score and
// its title. Each concrete tree class declares them through this one list.
#define PELLAR_CONCRETE_TREE_OPERATIONS                                                                \
  nb::object calculate_score(nb::handle node) override;                                                \
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function, \
                         nb::handle split_value, const std::string& split_symbol) override;            \
  std::string get_title() override

// `PellarBaseDecisionTree`: the configured base of every concrete segment tree: column
// kinds, split columns, threshold and direction, the stop rule, the threshold test and
// readable segment names. Concrete trees supply `calculate_score` and `score_split`.
//
// A native concrete tree (see RateGapDecisionTree for a small one):
// - derives from this class and declares `PELLAR_CONCRETE_TREE_OPERATIONS`, reading a
//   node's rows through `as_node(node).x_rows()` / `y_rows()` and the converted frames
//   `x_frame()` / `y_frame()` (native columns: `native.columns[j]`); `split_side` gives the
//   rows a split function marks, whatever the split function is;
// - to take the native search, answers a `SplitSweeper` (split_sweep.hpp) from
//   `split_sweeper()`: a scorer object of its own, or itself when it derives from
//   `SplitSweeper` and declares `PELLAR_SPLIT_SWEEPER_OPERATIONS`; the search then sorts or groups each node's
//   column once and asks the tree's sweeps for every candidate's score, with the
//   interpreter lock released. The sweep must compute exactly what `score_split` does;
//   a Python subclass that replaces `score_split`, `score_split_categorical`,
//   `score_split_continuous` or a masked accessor turns the sweep off for its instances;
// - is bound with bindings/core/algorithms/concrete_tree_binding.hpp and the trampoline
//   `PyPellarTree<Tree>`, so Python subclasses may replace any operation.
class PellarBaseDecisionTree : public BaseDecisionTree {
 public:
  PellarBaseDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                         PellarSettings settings);

  /// Works out the settings from the constructor's arguments; `cls` is the tree's class
  /// (its `guess_categorical_continuous` is the one used).
  static PellarSettings prepare(nb::handle cls, nb::handle x, nb::handle continuous, nb::handle categorical,
                                double threshold, bool maximize, bool find_most_granular, nb::handle split_on_features,
                                nb::dict config);
  static nb::tuple guess_categorical_continuous(nb::handle data, nb::handle columns);

  bool is_split_feature(const std::string& column) override;
  bool is_categorical(const std::string& column) override;
  bool is_continuous(const std::string& column) override;
  bool better_split_score(nb::handle score1, nb::handle score2) override;
  std::string get_real_name(const std::string& feature, nb::handle value) override;
  std::string simplify_segment_name(const std::string& segment_name) override;
  bool stop_split(nb::handle node) override;
  /// The hook of every concrete tree: the score of splitting `node` on `split_feature`.
  virtual nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                                 nb::handle split_value, const std::string& split_symbol);
  nb::object score_split_categorical(nb::handle node, nb::handle split_value, const std::string& feature) override;
  nb::object score_split_continuous(nb::handle node, nb::handle split_value, const std::string& feature) override;
  bool exceeds_threshold(nb::handle node) override;
  bool is_node_segment_valid(nb::handle node) override;
  virtual bool has_valid_children(nb::handle node);

  // Settings; the column lists are read through accessors so the name sets stay in step.
  const std::vector<std::string>& continuous() const { return continuous_; }
  const std::vector<std::string>& categorical() const { return categorical_; }
  void set_continuous(std::vector<std::string> names);
  void set_categorical(std::vector<std::string> names);
  nb::dict cat_sets() const { return cat_sets_; }
  void set_cat_sets(nb::dict sets);
  nb::object split_on_features() const { return split_on_features_; }
  void set_split_on_features(nb::object features);

  nb::dict config;
  bool maximize = true;
  bool find_most_granular = false;
  std::vector<std::string> num_dtypes;
  double threshold = 0.5;
  nb::object and_splitter;
  nb::object whitespace_splitter;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  /// The position of `feature` in `x` when it holds date-times (cut as numbers of
  /// nanoseconds, written as date texts), else nothing.
  std::optional<std::size_t> date_column(const std::string& feature) const;

 protected:
  /// The base hooks and `score_split`.
  ReplacedSearchHooks probe_search_hooks() const override;
  /// The stop rule of the tree's current settings.
  trees::StopRule stop_rule() const;

 private:
  const RuleColumns& rule_columns();
  std::vector<std::string> continuous_;
  std::vector<std::string> categorical_;
  std::set<std::string> continuous_set_;
  std::set<std::string> categorical_set_;
  std::set<std::string> num_dtype_set_;
  nb::object split_on_features_;
  std::set<std::string> split_on_set_;
  nb::dict cat_sets_;
  std::optional<RuleColumns> rule_columns_;
};

// The trampoline of configured trees: the base operations plus `score_split` and
// `has_valid_children`.
template <class Tree>
class PyPellarTree : public PyTree<Tree> {
 public:
  using PyTree<Tree>::PyTree;
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                         nb::handle split_value, const std::string& split_symbol) override {
    PELLAR_TREE_HOOK(to_object, score_split, node, split_feature, split_function, split_value, split_symbol);
  }
  bool has_valid_children(nb::handle node) override { PELLAR_TREE_HOOK(to_bool, has_valid_children, node); }
};

}  // namespace pellar::core::algorithms::py
