#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/algorithms/contingency_sweep.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::py {

/// `PellarConceptDriftDecisionTree`: a node scores the largest concept-drift measure, over
/// the score feature's classes, between the base and comparison distributions of the
/// target within each class.
//
// Native path: for the built-in concept-drift measures, the class of every row's score
// feature and target value is worked out once (the generic path's bins and categories),
// and the split search sweeps contingency counts, scoring each side with the measure's
// kernel on the same conditional shares. With debug records wanted, the generic path runs.
class ConceptDriftDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  ConceptDriftDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                           PellarSettings settings, std::string score_feature, std::string target_feature,
                           nb::object measure, std::int64_t number_of_bins);

  bool is_split_feature(const std::string& column) override;
  /// (counter, labels) of `values` against `all_values`.
  nb::tuple get_counter_values(nb::handle values, nb::handle all_values, bool is_categorical);
  static nb::object calculate_conditionals(nb::handle target_counter, nb::handle feature_counter,
                                           nb::handle target_values, nb::handle feature_values);
  nb::object score_masked_segment(nb::handle node, nb::handle masks);
  PELLAR_CONCRETE_TREE_OPERATIONS;
  bool stop_split(nb::handle node) override;
  /// Whether the target is counted by category (the dataset's flag, else the tree's list).
  bool target_categorical();

  PELLAR_SPLIT_SWEEPER_OPERATIONS;
  /// Whether the native path may score this tree's splits now (classes counted on demand).
  bool native_ready();

  /// The keys (as `get_segments` names them) of the valid segments whose concept drift is
  /// within chance at `level`: `concept_drift_pvalue` of the segment's rows, counted by score
  /// feature class and target class, does not reject. Columns that cannot be counted test
  /// nothing.
  std::vector<std::string> segments_within_chance(double level);

  std::string score_feature;
  std::string target_feature;
  nb::object measure;
  std::int64_t number_of_bins = 10;
  /// The score feature's (`feature`) or the target's values in both frames, one after the
  /// other, taken afresh when the tree's feature or target changed since.
  nb::object values_all(bool feature);
  nb::object feature_values_all;
  nb::object target_values_all;
  nb::object target_is_categorical = nb::none();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  std::vector<double> edges_of(nb::handle all_values);
  bool count_classes(nb::handle all_values, bool categorical, std::vector<std::int32_t>& labels, std::size_t& classes);
  /// The classes of every row of both frames (x's rows first) of the score feature and the
  /// target, and their numbers; false when either cannot be counted natively.
  bool count_rows(bool feature_categorical, bool target_categorical, std::vector<std::int32_t>& feature_labels,
                  std::vector<std::int32_t>& target_labels, std::size_t& features, std::size_t& targets);
  // The bin edges of the tree's own columns, with the number of bins they were cut for.
  struct OwnEdges {
    std::int64_t bins = -1;
    std::vector<double> edges;
  };
  OwnEdges feature_edges_;
  OwnEdges target_edges_;
  nb::dict categories_;
  // The classes of the native path and what they were counted for.
  struct ClassesKey {
    nb::object measure;
    std::string score_feature;
    std::string target_feature;
    std::int64_t number_of_bins = 0;
    bool feature_categorical = false;
    bool target_categorical = false;
  };
  /// Takes the columns of the current score feature and target as `feature_values_all`
  /// and `target_values_all`, when they are not those already.
  void own_columns();
  // The columns the tree was made for (its native path counts only those), and those
  // `feature_values_all` and `target_values_all` hold.
  std::string built_score_feature_;
  std::string built_target_feature_;
  std::string columns_score_feature_;
  std::string columns_target_feature_;
  bool counted_ = false;
  bool counted_ok_ = false;
  ClassesKey counted_key_;
  std::vector<std::int32_t> feature_classes_;
  std::vector<std::int32_t> target_classes_;
  ContingencyScoring contingency_;
};

}  // namespace pellar::core::algorithms::py
