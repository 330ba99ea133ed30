#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/dataset_tree.hpp"
#include "core/algorithms/py/pellar_dataset_tree.hpp"
#include "core/algorithms/py/split_statistics.hpp"

namespace pellar::core::algorithms::py {

/// What the drift trees of one search over the same two datasets know about sides asked
/// ahead, shared among them: the trees of one score feature ask about the same sides at their
/// root, and wherever they split alike; every tree asks about the same candidates there. It keeps the answers of the
/// score feature asked last (keyed by it too, should trees of two features grow at once).
struct DriftSideMemo : DatasetDecisionTree::SideBySideQuestions {
  nb::object base;
  nb::object comparison;
  std::string feature;
  /// By feature, the question's kind and condition; the tests by feature and condition.
  std::unordered_map<std::string, DriftSideShares> shares;
  std::unordered_map<std::string, DriftSideTest> tests;
  /// The base dataset's node candidates and date-time cuts, whatever the score feature.
  NodeAnswersMemo nodes;
  /// Once the search's trees grow side by side: the answers of every score feature are kept, and
  /// the trees' side questions put off while `collecting`.
  bool side_by_side = false;
  bool collecting = false;
  /// A question put off: its sides, and its key in `shares` (or, for a test, in `tests`).
  struct Pending {
    DriftSidesRequest request;
    std::string kind;
    bool test = false;
  };
  std::vector<Pending> pending;
  void collect(bool on) override { collecting = on; }
  /// Asks the questions put off, each side once (trees of one feature ask the same sides where
  /// they split alike), all of them together where the backend answers them so.
  void answer() override;
  void next_level() override;
};

/// Grows those of `trees` that are drift trees sharing `memo` side by side
/// (`DatasetDecisionTree::grow_side_by_side`), the memo keeping every score feature's answers
/// while they grow.
void grow_drift_trees_side_by_side(const std::vector<nb::handle>& trees, const std::shared_ptr<DriftSideMemo>& memo);

// `PellarDriftDecisionTree`: where the values of one feature drift between a base and a
// comparison dataset.
class DriftDatasetTree : public PellarDatasetTree {
 public:
  DriftDatasetTree(nb::handle base, nb::handle comparison, std::string score_feature, nb::handle measure, bool maximize,
                   double threshold, nb::handle stop_min_threshold, nb::handle stop_max_threshold,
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
  bool answers_ahead(nb::handle node) override;
  NodeAnswersMemo* shared_node_answers(nb::handle dataset) override;
  /// The keys (as `get_segments` names them) of the valid segments whose difference is
  /// within chance at `level`: the segment's two-sample test does not reject. The test is
  /// the chi-square test of homogeneity of its categories' counts (a categorical score
  /// feature), else the Kolmogorov-Smirnov test of its values, both asked of the datasets.
  std::vector<std::string> segments_within_chance(double level);
  void answer_ahead(const std::vector<PlannedNode>& nodes) override;
  // The later siblings' sides are measured with the node's, their date-time cuts asked when they
  // are planned (every sibling is searched after, and keeps what its planning asked).
  bool answers_siblings_ahead() const override { return true; }
  bool cuts_siblings_ahead() const override { return true; }
  // A level's nodes are measured in the same queries, their rows told apart as siblings' are.
  bool plans_levels() const override { return true; }
  // The search's trees grow side by side where they share its memo.
  bool grows_beside_others() override;
  void plan_root_score(nb::handle root) override;

  nb::object base_dataset;
  nb::object comparison_dataset;
  std::string score_feature;
  nb::object drift_measure;
  nb::dict kwargs;
  /// Shared with the other trees of a search (none: the tree's own answers only).
  std::shared_ptr<DriftSideMemo> side_memo;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  /// The built-in sweep's state: the buckets of the score feature's values in both datasets
  /// and the rows of the node last swept.
  struct SweepState;

 protected:
  ReplacedSearchHooks probe_search_hooks() const override;

 private:
  std::shared_ptr<SweepState> sweep_state_;
  /// The score feature's values under a condition in both datasets, and their rows (the
  /// comparison's counted only where the base has rows).
  struct SegmentValues {
    nb::object base;
    nb::object comparison;
    std::int64_t base_rows = 0;
    std::int64_t comparison_rows = 0;
    bool both_sides() const { return base_rows > 0 && comparison_rows > 0; }
  };
  SegmentValues segment_values(const std::string& condition);
  /// The chi-square test of homogeneity of two datasets' category counts, from their shares of
  /// their rows (both lists in one category order); NaN for lists of different lengths.
  static double category_pvalue(nb::handle base_shares, nb::handle comparison_shares, std::int64_t base_rows,
                                std::int64_t comparison_rows);
  /// Whether the backend answers the sides' shares of the node's candidates.
  bool drift_ahead(nb::handle node);
  /// Whether the backend answers the Kolmogorov-Smirnov tests of sides of the node's rows.
  bool tests_ahead(nb::handle node);
  /// The same where the tree's measure is that test.
  bool ks_ahead(nb::handle node);
  /// A question to the backend about sides of this tree's datasets, segment and score feature.
  DriftSidesRequest sides_request() const;
  /// The backend's tests of `conditions` (from the memo where it knows them); a condition it
  /// did not answer is not listed.
  std::unordered_map<std::string, DriftSideTest> side_tests(std::vector<std::string> conditions);
  /// The categories' shares of `condition` that the memo holds; none where it holds none.
  const DriftSideShares* known_categories(const std::string& condition);
  /// Asks the backend (or the shared memo) about `conditions` of `node`'s rows, as `drift_ahead`
  /// or `ks_ahead` allows; what it answers becomes known scores and rows.
  void answer_conditions(nb::handle node, std::vector<std::string> conditions);
  /// The memo where it belongs to this tree's datasets and score feature (cleared for a new
  /// feature); none otherwise.
  DriftSideMemo* memo();
  /// The scores of conditions answered ahead (`score_condition` of each).
  std::unordered_map<std::string, nb::object> known_scores_;
  /// The node's rows in both datasets into the sweep state; false when they do not fit it.
  bool node_rows(nb::handle node);
  /// A continuous sweep over `feature`'s values in both datasets, or None for other columns.
  std::unique_ptr<SweeperJob> continuous_job(const std::string& feature, bool floats_only);
};

}  // namespace pellar::core::algorithms::py
