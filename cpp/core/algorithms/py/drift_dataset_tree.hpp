#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/pellar_dataset_tree.hpp"

namespace pellar::core::algorithms::py {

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
  /// The keys (as `get_segments` names them) of the valid segments whose difference is
  /// within chance at `level`: the segment's two-sample test does not reject. The test is
  /// the chi-square test of homogeneity of its categories' counts (a categorical score
  /// feature), else the Kolmogorov-Smirnov test of its values, both asked of the datasets.
  std::vector<std::string> segments_within_chance(double level);
  void answer_ahead(const std::vector<PlannedNode>& nodes) override;
  // A node's drift sides are measured with it alone.
  bool answers_siblings_ahead() const override { return false; }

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
  /// Whether the backend answers the sides' shares of the node's candidates.
  bool drift_ahead(nb::handle node);
  /// The scores of conditions answered ahead (`score_condition` of each).
  std::unordered_map<std::string, nb::object> known_scores_;
  /// The node's rows in both datasets into the sweep state; false when they do not fit it.
  bool node_rows(nb::handle node);
  /// A continuous sweep over `feature`'s values in both datasets, or None for other columns.
  std::unique_ptr<SweeperJob> continuous_job(const std::string& feature, bool floats_only);
};

}  // namespace pellar::core::algorithms::py
