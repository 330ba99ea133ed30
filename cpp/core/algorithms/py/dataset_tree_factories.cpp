/*
 * Turns the arguments of a Python constructor call into the argument list of a native tree
 * constructor. Each tree function fills in defaults for None, sorts out its leftover keywords
 * where it uses them, and hands everything to `construct_tree` together with two types, the plain
 * tree and its trampoline. The node takes another road: `make_dataset_node` builds a complete one,
 * which is then moved into the waiting instance.
 */
#include "core/algorithms/py/dataset_tree_factories.hpp"

#include <initializer_list>
#include <utility>

#include "common/py/abstract_members.hpp"
#include "common/py/held_objects.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/algorithms/py/tree_construction.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::algorithms::py {

namespace {

// The result owns a reference in both cases: a segment the caller gave is borrowed, which adds a
// reference, so it stays valid through the construction that follows.
nb::object segment_or_all(nb::handle segment) {
  if (!segment.is_none()) return nb::borrow(segment);
  return datasets::py::segment_object(datasets::DatasetSegment::ALL);
}

// Presence alone counts, so `y=None` is refused as well. Names are tried in the order of `fixed`:
// with {"x", "y"} and a call that passes both, the error names x.
void refuse_fixed(const nb::kwargs& kwargs, std::initializer_list<const char*> fixed) {
  for (const char* name : fixed) {
    if (kwargs.contains(name)) {
      throw nb::type_error((std::string("__init__() got multiple values for keyword argument '") + name + "'").c_str());
    }
  }
}

// A keyword left out and one passed as None give the same result, so the tree cannot tell them
// apart.
nb::object keyword_or_none(const nb::kwargs& kwargs, const char* name) {
  return kwargs.contains(name) ? nb::object(kwargs[name]) : nb::none();
}

}  // namespace

void init_dataset_tree_node(DatasetTreeNode* self, nb::handle x_dataset, const std::string& x_mask,
                            nb::handle y_dataset, nb::handle y_mask, std::int64_t depth,
                            const std::string& segment_name, nb::handle dataset_segment, nb::handle number_of_samples) {
  // The segment matters here only when `number_of_samples` is None, because it is then needed to
  // count the rows behind `x_mask`.
  nb::object made = make_dataset_node(x_dataset, x_mask, y_dataset, y_mask, depth, segment_name,
                                      segment_or_all(dataset_segment), number_of_samples);
  // `self` is raw storage that nanobind has allocated but not constructed, hence placement new
  // instead of an assignment, which would first release fields that never existed. `made` is a
  // temporary, so its contents can be moved out.
  new (self) DatasetTreeNode(std::move(as_dataset_node(made)));
}

void init_dataset_decision_tree(nb::pointer_and_handle<DatasetDecisionTree> self, nb::handle x, nb::handle y,
                                std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask,
                                nb::handle dataset_segment, SplitMode mode, nb::kwargs) {
  construct_tree<DatasetDecisionTree, PyDatasetTree<DatasetDecisionTree>>(
      self, x, y, min_samples, max_depth, disjoint_mask, segment_or_all(dataset_segment), mode);
}

void init_pellar_dataset_tree(nb::pointer_and_handle<PellarDatasetTree> self, nb::handle x, nb::handle y,
                              double threshold, nb::handle stop_min, nb::handle stop_max, std::int64_t min_samples,
                              std::int64_t max_depth, bool maximize, bool find_most_granular,
                              nb::handle dataset_segment, SplitMode mode, nb::handle split_on_features,
                              nb::kwargs config) {
  // Unlike the drift and metric trees, this one takes `dataset_segment` and `mode` from the
  // caller, and the remaining keywords follow as one dictionary in last place.
  construct_tree<PellarDatasetTree, PyPellarDatasetTree<PellarDatasetTree>>(
      self, x, y, threshold, stop_min, stop_max, min_samples, max_depth, maximize, find_most_granular,
      segment_or_all(dataset_segment), mode, split_on_features, nb::dict(config));
}

void init_drift_dataset_tree(nb::pointer_and_handle<DriftDatasetTree> self, nb::handle base, nb::handle comparison,
                             std::string score_feature, nb::handle measure, bool maximize, double threshold,
                             nb::handle stop_min, nb::handle stop_max, std::int64_t min_samples, std::int64_t max_depth,
                             bool find_most_granular, nb::handle split_on_features, nb::kwargs kwargs) {
  // Comes first, so an error raised here is reported ahead of any complaint about keywords and
  // before a default measure is looked up.
  common::py::ensure_concrete(self.h);
  // Must precede the construction below, which passes `kwargs` on whole: after this check none of
  // these names can be in that dictionary.
  refuse_fixed(kwargs, {"x", "y", "disjoint_mask", "dataset_segment", "cont_split_mode"});
  nb::object used = measure.is_none() ? measures::py::library_measure("psi") : nb::borrow(measure);
  construct_tree<DriftDatasetTree, PyDriftDatasetTree>(self, base, comparison, std::move(score_feature), used, maximize,
                                                       threshold, stop_min, stop_max, min_samples, max_depth,
                                                       find_most_granular, split_on_features, nb::dict(kwargs));
}

void init_metric_dataset_tree(nb::pointer_and_handle<MetricDatasetTree> self, nb::handle x, nb::handle model,
                              nb::handle metric, bool maximize, double threshold, std::int64_t min_samples,
                              std::int64_t max_depth, bool use_metric_diff, bool find_most_granular,
                              nb::handle split_on_features, nb::handle bias_params, nb::kwargs kwargs) {
  common::py::ensure_concrete(self.h);
  refuse_fixed(kwargs, {"dataset_segment", "cont_split_mode"});
  nb::object stop_min = keyword_or_none(kwargs, "stop_min_threshold");
  nb::object stop_max = keyword_or_none(kwargs, "stop_max_threshold");
  nb::dict rest;
  // The two thresholds travel as arguments of their own, so they are left out of `rest` and do not
  // arrive twice. With stop_min_threshold=0.1 and depth_hint=3, `stop_min` is 0.1, `stop_max` is
  // None and `rest` holds only depth_hint.
  for (auto [key, value] : kwargs) {
    const std::string name = nb::cast<std::string>(key);
    if (name != "stop_min_threshold" && name != "stop_max_threshold") rest[key] = value;
  }
  nb::object used = metric.is_none() ? common::py::held_object("metrics.accuracy") : nb::borrow(metric);
  // The stop thresholds come after `bias_params` here, while the drift tree takes them right after
  // `threshold`. They are plain Python references like their neighbours, so the compiler may not
  // notice a swapped pair.
  construct_tree<MetricDatasetTree, PyMetricDatasetTree>(self, x, model, used, maximize, threshold, min_samples,
                                                         max_depth, use_metric_diff, find_most_granular,
                                                         split_on_features, bias_params, stop_min, stop_max, rest);
}

}  // namespace pellar::core::algorithms::py
