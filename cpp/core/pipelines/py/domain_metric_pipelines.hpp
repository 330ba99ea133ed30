#pragma once

#include <array>

#include "common/py/nb.hpp"
#include "core/pipelines/py/metric_issues_pipeline.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The metric scan pipelines of the domain datasets: the time-series pipeline (module
// identify_timeseries_pipeline) with the profile form of the threshold test, and the
// recommender pipeline (module recommender_pipelines.identify_recommender_metric_issues_pipeline)
// with the interval form.

// A constructor sets the members last, once nothing it calls can fail: the native part of an
// instance whose `__init__` failed is never destroyed, so members set before the failure
// would never be released.

inline constexpr const char* kTimeseriesPipelineModule =
    "pellar_navlet._native.core.pipelines.identify_timeseries_pipeline";
inline constexpr const char* kRecommenderPipelineModule =
    "pellar_navlet._native.core.pipelines.recommender_pipelines.identify_recommender_metric_issues_pipeline";

/// The interval form of the threshold test: each stored number against its (lower, upper).
class RecommenderTestMetricIssue final : public Step, public MetricTest {
 public:
  static void init(nb::handle self, nb::object threshold_interval, nb::object metric_thresholds,
                   nb::object metrics_list, nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  static constexpr auto fields() { return metric_test_fields<RecommenderTestMetricIssue>(); }
};

/// The profile form: selected keys of each stored profile result against their bound pairs.
class TimeseriesTestMetricIssue final : public Step {
 public:
  static void init(nb::handle self, nb::object threshold_lookup, nb::object metrics_list);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object metrics_list = nb::none(), threshold_lookup = nb::none();
  /// Whether `threshold_lookup` is the default table (no lookup was given).
  bool default_table = false;
  static constexpr auto fields() {
    using T = TimeseriesTestMetricIssue;
    return std::array{Field<T>{"metrics_list", &T::metrics_list}, Field<T>{"threshold_lookup", &T::threshold_lookup}};
  }
};

class CalculateTimeseriesMetrics final : public Step {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object comparison_dataset, nb::object metric_filter,
                   nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  // `metrics`: the profiles the last run selected (None before a run).
  nb::object dataset = nb::none(), comparison_dataset = nb::none(), metric_filter = nb::none(), kwargs = nb::none(),
             metrics = nb::none();
  static constexpr auto fields() {
    using T = CalculateTimeseriesMetrics;
    return std::array{Field<T>{"dataset", &T::dataset}, Field<T>{"comparison_dataset", &T::comparison_dataset},
                      Field<T>{"metric_filter", &T::metric_filter}, Field<T>{"kwargs", &T::kwargs},
                      Field<T>{"metrics", &T::metrics}};
  }
};

class CalculateRecommenderAccuracyMetrics final : public Step {
 public:
  static void init(nb::handle self, nb::object pred, nb::object label, nb::object item_metadata,
                   nb::object relevance_threshold, nb::object metric_filter, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  // `metrics`: the metrics the last run selected (None before a run).
  nb::object pred = nb::none(), label = nb::none(), item_metadata = nb::none(), relevance_threshold = nb::none(),
             metric_filter = nb::none(), kwargs = nb::none(), metrics = nb::none();
  static constexpr auto fields() {
    using T = CalculateRecommenderAccuracyMetrics;
    return std::array{Field<T>{"pred", &T::pred},
                      Field<T>{"label", &T::label},
                      Field<T>{"item_metadata", &T::item_metadata},
                      Field<T>{"relevance_threshold", &T::relevance_threshold},
                      Field<T>{"metric_filter", &T::metric_filter},
                      Field<T>{"kwargs", &T::kwargs},
                      Field<T>{"metrics", &T::metrics}};
  }
};

class TimeseriesPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object issue_storage_limit, nb::object metric_filter,
                   nb::object threshold_lookup, nb::object comparison_dataset, nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  nb::object dataset = nb::none(), comparison_dataset = nb::none(), metric_filter = nb::none(),
             threshold_lookup = nb::none(), kwargs = nb::none();
  static constexpr auto fields() {
    using T = TimeseriesPipeline;
    return std::array{Field<T>{"dataset", &T::dataset}, Field<T>{"comparison_dataset", &T::comparison_dataset},
                      Field<T>{"metric_filter", &T::metric_filter}, Field<T>{"threshold_lookup", &T::threshold_lookup},
                      Field<T>{"kwargs", &T::kwargs}};
  }
};

class RecommenderAccuracyMetricsScanPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object issue_storage_limit, nb::object metric_kwargs,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  nb::object metric_kwargs = nb::none();
  static constexpr auto fields() {
    using T = RecommenderAccuracyMetricsScanPipeline;
    return std::array{Field<T>{"metric_kwargs", &T::metric_kwargs}};
  }
};

}  // namespace pellar::core::pipelines::py
