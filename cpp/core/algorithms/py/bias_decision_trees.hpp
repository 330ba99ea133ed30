#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/algorithms/issue_scores.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms::py {

// The bias trees on the segment engine: proxy, correlation-difference and skew segments.
// Their hooks call the tree's measure (a Python callable) on the node's masked columns, as
// any concrete tree does. Native path: for the built-in measures (and always for the
// skew), with no debug record wanted, the engine's search sweeps each column once per node
// with running co-moments, contingency tables or outcome counts (issue_scores.hpp).
class BiasDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  BiasDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                   PellarSettings settings, IssueKind kind, std::string score_feature, nb::object bias_params);

  bool is_split_feature(const std::string& column) override;
  PELLAR_CONCRETE_TREE_OPERATIONS;
  PELLAR_SPLIT_SWEEPER_OPERATIONS;

  /// The correlation difference of four arrays over the same rows.
  double corr_diff_abs(nb::handle x_mask, nb::handle y_mask, nb::handle mask_priv, nb::handle mask_unpriv);
  /// The skew of outcomes with group flags.
  double skew_calculation(nb::handle y_mask, nb::handle mask_priv, nb::handle mask_unpriv);
  /// Whether the native path may score this tree's splits now.
  bool native_ready() const;

  IssueKind kind;
  std::string score_feature;
  nb::object bias_params;
  nb::object cont_cont_measure;
  nb::object cat_cat_measure;
  nb::object cat_cont_measure;
  nb::object binary_cont_measure;
  nb::object measure = nb::none();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  // The score of one set of rows from the masked arrays (all the node's rows, or a side).
  double side_value(nb::handle feature, nb::handle other, nb::handle protected_values, nb::handle selection);
  nb::object group_flags(nb::handle protected_values, const char* group);
  bool feature_first() const;
  void prepare_native() const;
  mutable bool prepared_ = false;
  mutable bool native_ok_ = false;
  mutable nb::object prepared_measure_;
  mutable std::string prepared_feature_;
  mutable std::vector<std::int32_t> first_codes_;
  mutable std::vector<std::int32_t> second_codes_;
  mutable std::vector<double> first_numbers_;
  mutable std::vector<std::uint8_t> flags_;
  mutable IssueScoring scoring_;
};

/// `PellarProxyDecisionTree`, `PellarCorrelationDecisionTree`, `PellarSkewDecisionTree`.
class PellarProxyDecisionTree : public BiasDecisionTree {
 public:
  using BiasDecisionTree::BiasDecisionTree;
};
class PellarCorrelationDecisionTree : public BiasDecisionTree {
 public:
  using BiasDecisionTree::BiasDecisionTree;
};
class PellarSkewDecisionTree : public BiasDecisionTree {
 public:
  using BiasDecisionTree::BiasDecisionTree;
};

/// Chooses a tree's measure (the rules of the proxy tree, or of the correlation tree with
/// `target_continuous`) from its settled kinds and category sets.
nb::object choose_bias_measure(BiasDecisionTree& tree, bool target_continuous);

}  // namespace pellar::core::algorithms::py
