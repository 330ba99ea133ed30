#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/metric_issue_plan.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The metric scan pipelines of module identify_metric_issues_pipeline: the metric threshold
// test step, the accuracy and bias calculation steps and the two pipelines.

inline constexpr const char* kMetricIssuesModule =
    "pellar_navlet._native.core.pipelines.identify_metric_issues_pipeline";

/// What an issue or aggregate of a metric test carries: the stored name, the metric
/// (invalid until it is looked up), the stored value and the threshold shown.
struct MetricIssueSource {
  nb::object name, value, threshold, metric;
};

/// The registry entries whose name is in `metric_filter`, in registry order; the registry
/// itself when there is no filter.
nb::object select_metrics(nb::handle entries, nb::handle metric_filter);

/// The store's segments, each tagged with `metric_names`, added to the pipeline.
void add_metric_segments(nb::handle store, nb::handle pipeline, nb::handle metric_names);

/// Adds the issue of segment "all" to the pipeline, and its row to the summary `rows`.
void record_metric_issue(nb::handle pipeline, nb::list& rows, const std::string& issue,
                         const MetricIssueSource& source);

/// Adds the planned aggregates, each with the metric and threshold of its source.
void record_metric_aggregates(nb::handle pipeline, const std::vector<MetricAggregate>& aggregates,
                              const std::vector<MetricIssueSource>& sources);

/// The summary frame of the issues found (columns issue, feature, metric, segment) on the store.
void store_issue_summary(nb::handle store, const nb::list& rows);

/// The store's `metrics` against their threshold intervals.
class TestMetricIssue final : public Step {
 public:
  static void init(nb::handle self, nb::object threshold_interval, nb::object threshold_lookup, nb::object metrics_list,
                   nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);
  /// With `sides_by_metric`, a metric that has no interval of its own in the lookup and
  /// has a built-in default is tested on its own default interval and side.
  static void run(nb::handle self, nb::handle log, nb::handle pipeline, bool sides_by_metric = false);
};

/// The accuracy or bias metrics of a model on the rows `x`. Predictions the step made
/// itself are made again on every run, so that a refitted model is scored; predictions that
/// came with the data are kept.
class MetricCalculationStep : public Step {
 public:
  explicit MetricCalculationStep(bool bias) : bias_(bias) {}

  static void init(nb::handle self, nb::object metric_filter, nb::object x, nb::object pred, nb::object label,
                   nb::object protected_, nb::object exclude_features, nb::object bias_params);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  bool bias_;
  nb::object own_pred_ = nb::none();  // the predictions this step made, None when it made none
  nb::object given_x_ = nb::none();   // the rows before a predictions handler added its column
};

class CalculateAccuracyMetrics final : public MetricCalculationStep {
 public:
  CalculateAccuracyMetrics() : MetricCalculationStep(false) {}
};

class CalculateBiasMetrics final : public MetricCalculationStep {
 public:
  CalculateBiasMetrics() : MetricCalculationStep(true) {}
};

/// The accuracy or bias metric scan pipeline.
class MetricScanPipeline : public Pipeline {
 public:
  explicit MetricScanPipeline(bool bias) : bias_(bias) {}

  static void init(nb::handle self, nb::object dataset, nb::object model, nb::object refit, nb::object bias_params,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object ignore_lower_threshold,
                   nb::object ignore_upper_threshold, nb::object metric_filter, nb::object threshold_lookup,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);

 private:
  static bool is_bias(nb::handle self);
  bool bias_;
};

class AccuracyMetricsScanPipeline final : public MetricScanPipeline {
 public:
  AccuracyMetricsScanPipeline() : MetricScanPipeline(false) {}
};

class BiasMetricsScanPipeline final : public MetricScanPipeline {
 public:
  BiasMetricsScanPipeline() : MetricScanPipeline(true) {}
};

}  // namespace pellar::core::pipelines::py
