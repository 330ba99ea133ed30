#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The metric scan pipelines of the domain datasets: the time-series pipeline (module
// identify_timeseries_pipeline) with the profile form of the threshold test, and the
// recommender pipeline (module recommender_pipelines.identify_recommender_metric_issues_pipeline)
// with the interval form.

inline constexpr const char* kTimeseriesPipelineModule =
    "pellar_navlet._native.core.pipelines.identify_timeseries_pipeline";
inline constexpr const char* kRecommenderPipelineModule =
    "pellar_navlet._native.core.pipelines.recommender_pipelines.identify_recommender_metric_issues_pipeline";

/// The interval form of the threshold test: each stored number against its (lower, upper).
class RecommenderTestMetricIssue final : public Step {
 public:
  static void init(nb::handle self, nb::object threshold_interval, nb::object metric_thresholds,
                   nb::object metrics_list, nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

/// The profile form: selected keys of each stored profile result against their bound pairs.
class TimeseriesTestMetricIssue final : public Step {
 public:
  static void init(nb::handle self, nb::object threshold_lookup, nb::object metrics_list);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

/// The default time-series threshold table, a fresh copy on every call.
nb::dict default_timeseries_thresholds();

class CalculateTimeseriesMetrics final : public Step {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object comparison_dataset, nb::object metric_filter,
                   nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class CalculateRecommenderAccuracyMetrics final : public Step {
 public:
  static void init(nb::handle self, nb::object pred, nb::object label, nb::object item_metadata,
                   nb::object relevance_threshold, nb::object metric_filter, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class TimeseriesPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object issue_storage_limit, nb::object metric_filter,
                   nb::object threshold_lookup, nb::object comparison_dataset, nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

class RecommenderAccuracyMetricsScanPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object issue_storage_limit, nb::object metric_kwargs,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

}  // namespace pellar::core::pipelines::py
