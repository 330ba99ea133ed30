#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"
#include "core/algorithms/py/bias_decision_trees.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/rca_trees.hpp"
#include "core/algorithms/py/tree_construction.hpp"

namespace pellar::core::algorithms::py {

// The constructors of the segment trees over frames as Python calls them (`__init__`):
// each works out the tree's settings (the named ones, then the further keywords kept as
// the tree's extra settings), picks the default measure or metric, and builds the tree or
// its trampoline in place (tree_construction.hpp).

/// The settings of a configured tree; refuses a tree without both frames.
PellarSettings configured_settings(nb::handle self, nb::handle x, nb::handle y, nb::handle continuous,
                                   nb::handle categorical, double threshold, bool maximize, bool find_most_granular,
                                   nb::handle split_on_features, nb::dict config);

void init_base_decision_tree(nb::pointer_and_handle<BaseDecisionTree> self, nb::handle x, nb::handle y,
                             std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask, nb::kwargs kwargs);

/// The constructor of `PellarBaseDecisionTree` and of native trees without settings of their own.
template <class Tree>
void init_configured_tree(nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle continuous,
                          nb::handle categorical, double threshold, std::int64_t min_samples, std::int64_t max_depth,
                          bool maximize, bool find_most_granular, nb::handle split_on_features, nb::kwargs config) {
  PellarSettings settings = configured_settings(self.h, x, y, continuous, categorical, threshold, maximize,
                                                find_most_granular, split_on_features, nb::dict(config));
  construct_tree<Tree, PyPellarTree<Tree>>(self, x, y, min_samples, max_depth, std::move(settings));
}

/// A missing measure is the population stability index.
void init_drift_decision_tree(nb::pointer_and_handle<DriftDecisionTree> self, nb::handle x, nb::handle y,
                              std::string score_feature, nb::object measure, nb::handle continuous,
                              nb::handle categorical, bool maximize, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, bool find_most_granular, nb::handle split_on_features,
                              nb::kwargs kwargs);

/// A missing metric is the accuracy.
void init_metric_decision_tree(nb::pointer_and_handle<MetricDecisionTree> self, nb::handle x, nb::handle y,
                               nb::object metric, nb::object model, nb::object predictions, nb::object protected_values,
                               nb::handle continuous, nb::handle categorical, bool maximize, double threshold,
                               std::int64_t min_samples, std::int64_t max_depth, bool use_metric_diff,
                               bool find_most_granular, nb::handle split_on_features, nb::kwargs kwargs);

/// A missing measure is the Kullback-Leibler divergence.
void init_concept_drift_decision_tree(nb::pointer_and_handle<ConceptDriftDecisionTree> self, nb::handle x, nb::handle y,
                                      std::string score_feature, std::string target_feature, nb::object measure,
                                      nb::handle continuous, nb::handle categorical, bool maximize, double threshold,
                                      std::int64_t min_samples, std::int64_t max_depth, bool find_most_granular,
                                      nb::handle split_on_features, std::int64_t number_of_bins,
                                      nb::object target_categorical, nb::kwargs kwargs);

/// The bias trees: missing measures are the built-in correlation measures; `maximize`,
/// `find_most_granular` and `split_on_features` may come as further keywords.
void init_proxy_decision_tree(nb::pointer_and_handle<PellarProxyDecisionTree> self, nb::handle x, nb::handle y,
                              std::string score_feature, nb::object bias_params, nb::object cont_cont_measure,
                              nb::object cat_cat_measure, nb::object cat_cont_measure, nb::object binary_cont_measure,
                              nb::handle continuous, nb::handle categorical, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, nb::handle split_on_features, nb::kwargs kwargs);
void init_correlation_decision_tree(nb::pointer_and_handle<PellarCorrelationDecisionTree> self, nb::handle x,
                                    nb::handle y, std::string score_feature, nb::object bias_params,
                                    nb::object cont_cont_measure, nb::object cat_cat_measure,
                                    nb::object cat_cont_measure, nb::object binary_cont_measure, nb::handle continuous,
                                    nb::handle categorical, bool target_continuous, double threshold,
                                    std::int64_t min_samples, std::int64_t max_depth, nb::kwargs kwargs);
void init_skew_decision_tree(nb::pointer_and_handle<PellarSkewDecisionTree> self, nb::handle x, nb::handle y,
                             std::string score_feature, nb::object bias_params, nb::handle continuous,
                             nb::handle categorical, double threshold, std::int64_t min_samples, std::int64_t max_depth,
                             nb::kwargs kwargs);

}  // namespace pellar::core::algorithms::py
