#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"
#include "core/algorithms/py/dataset_tree_trampoline.hpp"

namespace pellar::core::algorithms::py {

// The constructors of the dataset trees as Python calls them (`__init__`): each builds the
// native tree in place, or its trampoline when the instance's class is a Python subclass,
// and finishes it with the class's logger. Keywords the tree fixes itself are refused as
// Python refuses a repeated keyword; a missing segment is every row.

void init_dataset_tree_node(DatasetTreeNode* self, nb::handle x_dataset, const std::string& x_mask,
                            nb::handle y_dataset, nb::handle y_mask, std::int64_t depth,
                            const std::string& segment_name, nb::handle dataset_segment, nb::handle number_of_samples);

void init_dataset_decision_tree(nb::pointer_and_handle<DatasetDecisionTree> self, nb::handle x, nb::handle y,
                                std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask,
                                nb::handle dataset_segment, SplitMode mode, nb::kwargs kwargs);

void init_pellar_dataset_tree(nb::pointer_and_handle<PellarDatasetTree> self, nb::handle x, nb::handle y,
                              double threshold, nb::handle stop_min, nb::handle stop_max, std::int64_t min_samples,
                              std::int64_t max_depth, bool maximize, bool find_most_granular,
                              nb::handle dataset_segment, SplitMode mode, nb::handle split_on_features,
                              nb::kwargs config);

/// A missing measure is the population stability index.
void init_drift_dataset_tree(nb::pointer_and_handle<DriftDatasetTree> self, nb::handle base, nb::handle comparison,
                             std::string score_feature, nb::handle measure, bool maximize, double threshold,
                             nb::handle stop_min, nb::handle stop_max, std::int64_t min_samples, std::int64_t max_depth,
                             bool find_most_granular, nb::handle split_on_features, nb::kwargs kwargs);

/// A missing metric is the accuracy; the stop thresholds come as keywords.
void init_metric_dataset_tree(nb::pointer_and_handle<MetricDatasetTree> self, nb::handle x, nb::handle model,
                              nb::handle metric, bool maximize, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, bool use_metric_diff, bool find_most_granular,
                              nb::handle split_on_features, nb::handle bias_params, nb::kwargs kwargs);

}  // namespace pellar::core::algorithms::py
