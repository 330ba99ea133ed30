#pragma once

#include <array>
#include <cstddef>

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The root-cause segment pipelines: each grows one segment tree per feature (or the
// target), measure or metric and threshold side, and records the trees' segments, an issue
// for every segment beyond the threshold, and the aggregated issues. A step's settings are
// its members, shown to Python under the constructors' names.

/// Records a tree's segments on the pipeline, an issue for each critical one, and the
/// counts in the aggregate.
void update_segments(nb::handle segment_masks, nb::handle segment_business_rules, nb::handle all_segments,
                     nb::handle critical_segments, nb::handle pipeline, nb::handle issue_name,
                     nb::handle athreshold_interval, nb::handle feature, nb::handle metric, nb::handle measure,
                     nb::handle issue_aggregate);

/// The three drift searches, which differ in the score column, the tree and their texts.
enum class RcaFamily { kFeature, kTarget, kConcept };

// The settings of a drift step: its datasets, tree sizes, thresholds and measures.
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

  nb::object base_dataset = nb::none(), comparison_dataset = nb::none(), threshold_interval = nb::none(),
             group_threshold = nb::none(), max_tree_depth = nb::none(), threshold_lookup = nb::none(),
             ignore_lower = nb::none(), ignore_upper = nb::none(), encoders = nb::none(), measures_list = nb::none(),
             find_most_granular = nb::none(), kwargs = nb::none(), features = nb::none();

 protected:
  // The table of a concrete step `T`; the target step searches the target alone and has no
  // `features`.
  template <class T, bool WithFeatures>
  static constexpr auto drift_fields() {
    using F = Field<T>;
    constexpr std::array common{F{"base_dataset", &T::base_dataset},
                                F{"comparison_dataset", &T::comparison_dataset},
                                F{"threshold_interval", &T::threshold_interval},
                                F{"group_threshold", &T::group_threshold},
                                F{"max_tree_depth", &T::max_tree_depth},
                                F{"threshold_lookup", &T::threshold_lookup},
                                F{"ignore_lower", &T::ignore_lower},
                                F{"ignore_upper", &T::ignore_upper},
                                F{"encoders", &T::encoders},
                                F{"measures_list", &T::measures_list},
                                F{"find_most_granular", &T::find_most_granular},
                                F{"kwargs", &T::kwargs}};
    if constexpr (WithFeatures) {
      std::array<F, common.size() + 1> all{};
      for (std::size_t k = 0; k < common.size(); ++k) all[k] = common[k];
      all[common.size()] = F{"features", &T::features};
      return all;
    } else {
      return common;
    }
  }

 private:
  RcaFamily family_;
};

class RCAFeatureDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCAFeatureDriftSegmentsStep() : RcaDriftStep(RcaFamily::kFeature) {}
  static constexpr auto fields() { return drift_fields<RCAFeatureDriftSegmentsStep, true>(); }
};
class RCATargetDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCATargetDriftSegmentsStep() : RcaDriftStep(RcaFamily::kTarget) {}
  static constexpr auto fields() { return drift_fields<RCATargetDriftSegmentsStep, false>(); }
};
class RCAConceptDriftSegmentsStep final : public RcaDriftStep {
 public:
  RCAConceptDriftSegmentsStep() : RcaDriftStep(RcaFamily::kConcept) {}
  static constexpr auto fields() { return drift_fields<RCAConceptDriftSegmentsStep, true>(); }
};

// The settings of a metric step: its dataset and model, tree sizes, thresholds and metrics.
class AbstractMetricsSegmentsStep : public Step {
 public:
  static void init(nb::handle self, nb::object model, nb::object dataset, nb::object bias_params,
                   nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                   nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                   nb::object ignore_lower, nb::object encoders, nb::object metric_filter, nb::object metrics_list,
                   nb::object use_metric_diff, nb::object find_most_granular, nb::object split_on_features);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object dataset = nb::none(), threshold_interval = nb::none(), group_threshold = nb::none(), model = nb::none(),
             bias_params = nb::none(), max_tree_depth = nb::none(), threshold_lookup = nb::none(),
             ignore_lower = nb::none(), ignore_upper = nb::none(), encoders = nb::none(), metric_filter = nb::none(),
             metrics_list = nb::none(), use_metric_diff = nb::none(), find_most_granular = nb::none(),
             split_on_features = nb::none();
  static constexpr auto fields() {
    using F = Field<AbstractMetricsSegmentsStep>;
    using S = AbstractMetricsSegmentsStep;
    return std::array{F{"dataset", &S::dataset},
                      F{"threshold_interval", &S::threshold_interval},
                      F{"group_threshold", &S::group_threshold},
                      F{"model", &S::model},
                      F{"bias_params", &S::bias_params},
                      F{"max_tree_depth", &S::max_tree_depth},
                      F{"threshold_lookup", &S::threshold_lookup},
                      F{"ignore_lower", &S::ignore_lower},
                      F{"ignore_upper", &S::ignore_upper},
                      F{"encoders", &S::encoders},
                      F{"metric_filter", &S::metric_filter},
                      F{"metrics_list", &S::metrics_list},
                      F{"use_metric_diff", &S::use_metric_diff},
                      F{"find_most_granular", &S::find_most_granular},
                      F{"split_on_features", &S::split_on_features}};
  }
};
class AccuracyMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};
class BiasMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};

// The pipelines keep the segment size they gave their step; the metric pipelines also keep
// their dataset and bias parameters (the model is the base pipeline's).
class RcaDriftPipeline : public Pipeline {
 public:
  nb::object min_segment_size = nb::none();

 protected:
  template <class T>
  static constexpr auto drift_fields() {
    return with_fields<T, Pipeline>(std::array{Field<T>{"min_segment_size", &T::min_segment_size}});
  }
};
class IdentifyFeatureDriftIssuesRCA final : public RcaDriftPipeline {
 public:
  static constexpr auto fields() { return drift_fields<IdentifyFeatureDriftIssuesRCA>(); }
};
class IdentifyTargetDriftIssuesRCA final : public RcaDriftPipeline {
 public:
  static constexpr auto fields() { return drift_fields<IdentifyTargetDriftIssuesRCA>(); }
};
class IdentifyConceptDriftIssuesRCA final : public RcaDriftPipeline {
 public:
  static constexpr auto fields() { return drift_fields<IdentifyConceptDriftIssuesRCA>(); }
};

class RcaMetricPipeline : public Pipeline {
 public:
  nb::object min_segment_size = nb::none(), dataset = nb::none(), bias_params = nb::none();

 protected:
  template <class T>
  static constexpr auto metric_fields() {
    return with_fields<T, Pipeline>(std::array{Field<T>{"dataset", &T::dataset},
                                               Field<T>{"bias_params", &T::bias_params},
                                               Field<T>{"min_segment_size", &T::min_segment_size}});
  }
};
class IdentifyAccuracyMetricIssuesRCA final : public RcaMetricPipeline {
 public:
  static constexpr auto fields() { return metric_fields<IdentifyAccuracyMetricIssuesRCA>(); }
};
class IdentifyBiasMetricIssuesRCA final : public RcaMetricPipeline {
 public:
  static constexpr auto fields() { return metric_fields<IdentifyBiasMetricIssuesRCA>(); }
};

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
