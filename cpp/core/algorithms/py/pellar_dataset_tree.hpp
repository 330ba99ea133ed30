#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/py/nb.hpp"
#include "core/algorithms/py/dataset_tree.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/trees/stop_rules.hpp"

namespace pellar::core::algorithms::py {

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
  bool answers_ahead(nb::handle node) override;
  void answer_ahead(const std::vector<PlannedNode>& nodes) override;
  bool answers_siblings_ahead() const override { return true; }
  nb::object known_rows_of(const std::string& condition) override;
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

 protected:
  ReplacedSearchHooks probe_search_hooks() const override;
  /// The conditions of the two sides of a split of `node` and their rows as the dataset counts them.
  struct SplitConditions {
    std::string left;
    std::string right;
    std::int64_t left_count = 0;
    std::int64_t right_count = 0;
    /// Sides under two rows score nothing.
    bool scored() const { return left_count >= 2 && right_count >= 2; }
  };
  /// A split result as the search reads it: ((left rows, right rows), None, (left score,
  /// right score), split score).
  static nb::object split_result(const SplitConditions& sides, nb::handle left, nb::handle right, nb::handle split);
  SplitConditions split_conditions(nb::handle node, nb::handle split_value, const std::string& feature,
                                   const std::string& symbol);
  /// The rows of side conditions of the dataset `known_rows_dataset`, answered ahead of the
  /// counts `split_conditions` would ask it for.
  std::unordered_map<std::string, std::int64_t> known_rows;
  nb::object known_rows_dataset;
  /// The rows of `condition` in the node's dataset: known, or counted by it.
  std::int64_t side_rows(const DatasetTreeNode& node, const std::string& condition);
  /// The conditions of both sides of every candidate of `node` whose rows are not known yet.
  std::vector<std::string> side_conditions(const DatasetTreeNode& node,
                                           const std::vector<FeatureCandidates>& candidates,
                                           bool unknown_only = true) const;
  /// Keeps the rows of `conditions` of the node's dataset as `counts` answers them (one each).
  void keep_rows(const DatasetTreeNode& node, const std::vector<std::string>& conditions,
                 const std::vector<std::int64_t>& counts);
  /// The stop rule of the tree's current settings.
  trees::StopRule stop_rule() const;
  /// Whether `node` is split no further only because its score lies past the threshold (not
  /// for its size, its depth, or a score at a stop bound or past any use).
  bool stops_for_threshold_only(nb::handle node);

 private:
  /// The score of `node` where it may be split: a number, not at a stop bound.
  std::optional<double> splittable_score(nb::handle node);
  std::optional<RuleColumns> rule_columns_;
};

}  // namespace pellar::core::algorithms::py
