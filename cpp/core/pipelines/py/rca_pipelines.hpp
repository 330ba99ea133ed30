#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The root-cause segment pipelines: each grows one segment tree per feature (or the
// target), measure or metric and threshold side, and records the trees' segments, an issue
// for every segment beyond the threshold, and the aggregated issues. Configuration lives in
// the instance dictionary under the constructors' names.

/// Records a tree's segments on the pipeline, an issue for each critical one, and the
/// counts in the aggregate.
void update_segments(nb::handle segment_masks, nb::handle segment_business_rules, nb::handle all_segments,
                     nb::handle critical_segments, nb::handle pipeline, nb::handle issue_name,
                     nb::handle athreshold_interval, nb::handle feature, nb::handle metric, nb::handle measure,
                     nb::handle issue_aggregate);

/// The three drift searches, which differ in the score column, the tree and their texts.
enum class RcaFamily { kFeature, kTarget, kConcept };

class RcaDriftStep : public Step {
 public:
  explicit RcaDriftStep(RcaFamily family) : family_(family) {}
  static void init(nb::handle self, RcaFamily family, nb::object base_dataset, nb::object comparison_dataset,
                   nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                   nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                   nb::object ignore_lower, nb::object encoders, nb::object drift_measures_list, nb::object features,
                   nb::object find_most_granular, nb::kwargs kwargs);
  static void run(nb::handle self, RcaFamily family, nb::handle log, nb::handle pipeline);
  RcaFamily family() const { return family_; }

 private:
  RcaFamily family_;
};

class RCAFeatureDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCAFeatureDriftSegmentsStep() : RcaDriftStep(RcaFamily::kFeature) {}
};
class RCATargetDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCATargetDriftSegmentsStep() : RcaDriftStep(RcaFamily::kTarget) {}
};
class RCAConceptDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCAConceptDriftSegmentsStep() : RcaDriftStep(RcaFamily::kConcept) {}
};

class AbstractMetricsSegmentsStep : public Step {
 public:
  static void init(nb::handle self, nb::object model, nb::object dataset, nb::object bias_params,
                   nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                   nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                   nb::object ignore_lower, nb::object encoders, nb::object metric_filter, nb::object metrics_list,
                   nb::object use_metric_diff, nb::object find_most_granular, nb::object split_on_features);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};
class AccuracyMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};
class BiasMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};

class IdentifyFeatureDriftIssuesRCA final : public Pipeline {};
class IdentifyTargetDriftIssuesRCA final : public Pipeline {};
class IdentifyConceptDriftIssuesRCA final : public Pipeline {};
class IdentifyAccuracyMetricIssuesRCA final : public Pipeline {};
class IdentifyBiasMetricIssuesRCA final : public Pipeline {};

/// The live registry of accuracy (or bias) metrics.
nb::object metrics_registry(bool bias);

/// The drift pipelines' constructor body: the minimum segment size, the one step, the store
/// and the base constructor.
void init_drift_rca_pipeline(nb::handle self, RcaFamily family, nb::object pipeline, nb::object store,
                             nb::dict step_arguments, nb::object min_segment_size, nb::kwargs kwargs);

/// The metric pipelines' constructor body.
void init_metric_rca_pipeline(nb::handle self, bool bias, nb::object pipeline, nb::object model, nb::object store,
                              nb::object dataset, nb::object bias_params, nb::dict step_arguments,
                              nb::object min_segment_size, nb::kwargs kwargs);

}  // namespace pellar::core::pipelines::py
