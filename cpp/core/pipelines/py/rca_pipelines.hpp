#pragma once

#include <array>
#include <cstddef>

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"
#include "core/pipelines/segment_search/rca_tree_plan.hpp"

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

using segment_search::RcaFamily;

// The settings every segment search has: thresholds, sides, tree sizes and encoders.
class RcaSearchStep : public Step {
 public:
  nb::object threshold_interval = nb::none(), group_threshold = nb::none(), max_tree_depth = nb::none(),
             threshold_lookup = nb::none(), ignore_lower = nb::none(), ignore_upper = nb::none(), encoders = nb::none(),
             find_most_granular = nb::none();

 protected:
  // The table of a concrete step `T`: these settings, then its own.
  template <class T, std::size_t N>
  static constexpr auto search_fields(const std::array<Field<T>, N>& own) {
    using F = Field<T>;
    constexpr std::array shared{F{"threshold_interval", &T::threshold_interval},
                                F{"group_threshold", &T::group_threshold},
                                F{"max_tree_depth", &T::max_tree_depth},
                                F{"threshold_lookup", &T::threshold_lookup},
                                F{"ignore_lower", &T::ignore_lower},
                                F{"ignore_upper", &T::ignore_upper},
                                F{"encoders", &T::encoders},
                                F{"find_most_granular", &T::find_most_granular}};
    std::array<F, shared.size() + N> all{};
    std::size_t at = 0;
    for (const F& field : shared) all[at++] = field;
    for (const F& field : own) all[at++] = field;
    return all;
  }
};

// The settings of a drift step: its datasets and measures besides the search's.
class RcaDriftStep : public RcaSearchStep {
 public:
  explicit RcaDriftStep(RcaFamily family) : family_(family) {}
  static void init(nb::handle self, RcaFamily family, nb::object base_dataset, nb::object comparison_dataset,
                   nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                   nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                   nb::object ignore_lower, nb::object encoders, nb::object drift_measures_list, nb::object features,
                   nb::object find_most_granular, nb::kwargs kwargs);
  static void run(nb::handle self, RcaFamily family, nb::handle log, nb::handle pipeline);
  RcaFamily family() const { return family_; }

  nb::object base_dataset = nb::none(), comparison_dataset = nb::none(), measures_list = nb::none(),
             kwargs = nb::none(), features = nb::none();

 protected:
  // The table of a concrete step `T`; the target step searches the target alone and has no
  // `features`.
  template <class T, bool WithFeatures>
  static constexpr auto drift_fields() {
    using F = Field<T>;
    if constexpr (WithFeatures) {
      return search_fields<T>(
          std::array{F{"base_dataset", &T::base_dataset}, F{"comparison_dataset", &T::comparison_dataset},
                     F{"measures_list", &T::measures_list}, F{"kwargs", &T::kwargs}, F{"features", &T::features}});
    } else {
      return search_fields<T>(std::array{F{"base_dataset", &T::base_dataset},
                                         F{"comparison_dataset", &T::comparison_dataset},
                                         F{"measures_list", &T::measures_list}, F{"kwargs", &T::kwargs}});
    }
  }

 private:
  RcaFamily family_;
};

// The three drift steps, one class per search.
template <RcaFamily Family>
class RcaDriftStepOf final : public RcaDriftStep {
 public:
  RcaDriftStepOf() : RcaDriftStep(Family) {}
  static constexpr auto fields() { return drift_fields<RcaDriftStepOf, Family != RcaFamily::kTarget>(); }
};
using RCAFeatureDriftSegmentsStep = RcaDriftStepOf<RcaFamily::kFeature>;
using RCATargetDriftSegmentsStep = RcaDriftStepOf<RcaFamily::kTarget>;
using RCAConceptDriftSegmentsStep = RcaDriftStepOf<RcaFamily::kConcept>;

// The settings of a metric step: its dataset, model and metrics besides the search's.
class AbstractMetricsSegmentsStep : public RcaSearchStep {
 public:
  static void init(nb::handle self, nb::object model, nb::object dataset, nb::object bias_params,
                   nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                   nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                   nb::object ignore_lower, nb::object encoders, nb::object metric_filter, nb::object metrics_list,
                   nb::object use_metric_diff, nb::object find_most_granular, nb::object split_on_features);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object dataset = nb::none(), model = nb::none(), bias_params = nb::none(), metric_filter = nb::none(),
             metrics_list = nb::none(), use_metric_diff = nb::none(), split_on_features = nb::none();
  static constexpr auto fields() {
    using F = Field<AbstractMetricsSegmentsStep>;
    using S = AbstractMetricsSegmentsStep;
    return search_fields<S>(std::array{F{"dataset", &S::dataset}, F{"model", &S::model},
                                       F{"bias_params", &S::bias_params}, F{"metric_filter", &S::metric_filter},
                                       F{"metrics_list", &S::metrics_list}, F{"use_metric_diff", &S::use_metric_diff},
                                       F{"split_on_features", &S::split_on_features}});
  }
};
class AccuracyMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};
class BiasMetricsSegmentsStep final : public AbstractMetricsSegmentsStep {};

// The pipelines keep the segment size they gave their step; the metric pipelines also keep
// their dataset and bias parameters (the model is the base pipeline's).
class RcaDriftPipeline : public Pipeline {
 public:
  nb::object min_segment_size = nb::none();
};
template <RcaFamily Family>
class RcaDriftPipelineOf final : public RcaDriftPipeline {
 public:
  static constexpr auto fields() {
    using F = Field<RcaDriftPipelineOf>;
    return with_fields<RcaDriftPipelineOf, Pipeline>(
        std::array{F{"min_segment_size", &RcaDriftPipelineOf::min_segment_size}});
  }
};
using IdentifyFeatureDriftIssuesRCA = RcaDriftPipelineOf<RcaFamily::kFeature>;
using IdentifyTargetDriftIssuesRCA = RcaDriftPipelineOf<RcaFamily::kTarget>;
using IdentifyConceptDriftIssuesRCA = RcaDriftPipelineOf<RcaFamily::kConcept>;

class RcaMetricPipeline : public Pipeline {
 public:
  nb::object min_segment_size = nb::none(), dataset = nb::none(), bias_params = nb::none();
};
template <bool Bias>
class RcaMetricPipelineOf final : public RcaMetricPipeline {
 public:
  static constexpr auto fields() {
    using T = RcaMetricPipelineOf;
    return with_fields<T, Pipeline>(std::array{Field<T>{"dataset", &T::dataset},
                                               Field<T>{"bias_params", &T::bias_params},
                                               Field<T>{"min_segment_size", &T::min_segment_size}});
  }
};
using IdentifyAccuracyMetricIssuesRCA = RcaMetricPipelineOf<false>;
using IdentifyBiasMetricIssuesRCA = RcaMetricPipelineOf<true>;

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
