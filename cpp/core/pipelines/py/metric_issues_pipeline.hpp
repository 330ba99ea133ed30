#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/metric_issue_plan.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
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

/// The store's segments, each tagged with `metric_names`, added to the pipeline (the store's
/// global segment entries are made first when missing).
void add_metric_segments(nb::handle store, nb::handle pipeline, nb::handle metric_names);

/// Adds the issue of segment "all" to the pipeline, and its row to the summary `rows`.
void record_metric_issue(const PipelineCalls& calls, nb::list& rows, const std::string& issue,
                         const MetricIssueSource& source);

/// Adds the planned aggregates, each with the metric and threshold of its source.
void record_metric_aggregates(const PipelineCalls& calls, const std::vector<MetricAggregate>& aggregates,
                              const std::vector<MetricIssueSource>& sources);

/// The summary frame of the issues found (columns issue, feature, metric, segment) on the store.
void store_issue_summary(nb::handle store, const nb::list& rows);

/// The settings of a metric threshold test.
struct MetricTest {
  nb::object threshold_interval = nb::none(), threshold_lookup = nb::none(), metrics_list = nb::none(),
             ignore_lower_threshold = nb::none(), ignore_upper_threshold = nb::none();
};

/// A test's settings as its constructor keeps them (an empty or missing lookup is a new dict).
MetricTest metric_test(nb::object threshold_interval, nb::object threshold_lookup, nb::object metrics_list,
                       nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);

/// The store's `metrics` against their threshold intervals. With `sides_by_metric`, a metric
/// that has no interval of its own in the lookup and has a built-in default is tested on its
/// own default interval and side; where `chance` (metric name -> p-value that chance gives
/// its difference) holds a p-value for such a metric, a crossing is reported only where that
/// p-value is within the level of one of the metrics so tested. A default interval in units of
/// the compared sets' spread is taken on `spread` (`snapshots::default_on_scale`).
void run_metric_test(const MetricTest& test, nb::handle log, nb::handle pipeline, bool sides_by_metric,
                     nb::handle chance = nb::none(), std::optional<double> spread = std::nullopt);

/// The table of a step class derived from `MetricTest`: the test's settings, then `own`.
template <class T, std::size_t N = 0>
constexpr auto metric_test_fields(const std::array<Field<T>, N>& own = {}) {
  using F = Field<T>;
  std::array<F, 5 + N> all{F{"threshold_interval", &T::threshold_interval}, F{"threshold_lookup", &T::threshold_lookup},
                           F{"metrics_list", &T::metrics_list}, F{"ignore_lower_threshold", &T::ignore_lower_threshold},
                           F{"ignore_upper_threshold", &T::ignore_upper_threshold}};
  for (std::size_t i = 0; i < N; ++i) all[5 + i] = own[i];
  return all;
}

/// The store's `metrics` against their threshold intervals.
class TestMetricIssue final : public Step, public MetricTest {
 public:
  static void init(nb::handle self, nb::object threshold_interval, nb::object threshold_lookup, nb::object metrics_list,
                   nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  static constexpr auto fields() { return metric_test_fields<TestMetricIssue>(); }
};

/// The accuracy or bias metrics of a model on the rows `x`. Predictions the step made
/// itself are made again on every run, so that a refitted model is scored; predictions that
/// came with the data are kept. The metrics chosen on a run are kept as `metrics`, which a
/// step that has not run yet does not have.
class MetricCalculationStep : public Step {
 public:
  explicit MetricCalculationStep(bool bias) : bias_(bias) {}

  static void init(MetricCalculationStep& step, nb::handle self, nb::object metric_filter, nb::object x,
                   nb::object pred, nb::object label, nb::object protected_, nb::object exclude_features,
                   nb::object bias_params);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
  static MetricCalculationStep& of(nb::handle self);

  int traverse(visitproc visit, void* arg) const;
  void clear();

  /// `metrics`: the metrics the last run chose (AttributeError before any run chose them).
  static nb::object chosen_metrics(nb::handle self);
  static void set_chosen_metrics(nb::handle self, nb::handle metrics);
  /// The pickled state holds `metrics` once a run has chosen them.
  void save_late_members(nb::dict& state) const;
  bool take_late_member(const char* name, nb::handle item);

  nb::object x = nb::none(), pred = nb::none(), label = nb::none(), protected_ = nb::none(), bias_params = nb::none(),
             metric_filter = nb::none(), exclude_features = nb::none();
  /// The settings both calculations list (the bias one adds `protected`).
  static constexpr auto fields() {
    using F = Field<MetricCalculationStep>;
    return std::array{F{"x", &MetricCalculationStep::x},
                      F{"pred", &MetricCalculationStep::pred},
                      F{"label", &MetricCalculationStep::label},
                      F{"bias_params", &MetricCalculationStep::bias_params},
                      F{"metric_filter", &MetricCalculationStep::metric_filter},
                      F{"exclude_features", &MetricCalculationStep::exclude_features}};
  }

 private:
  /// The predictions to score: those given, or the model's on the rows `x` (a predictions
  /// handler for the rows' type adds them to the rows as a new column).
  nb::object predictions(nb::handle pipeline);

  bool bias_;
  nb::object chosen_metrics_;         // null until a run (or the caller) sets `metrics`
  nb::object own_pred_ = nb::none();  // the predictions this step made, None when it made none
  nb::object given_x_ = nb::none();   // the rows before a predictions handler added its column
};

class CalculateAccuracyMetrics final : public MetricCalculationStep {
 public:
  CalculateAccuracyMetrics() : MetricCalculationStep(false) {}
  static constexpr auto fields() {
    return with_fields<CalculateAccuracyMetrics, MetricCalculationStep>(
        std::array<Field<CalculateAccuracyMetrics>, 0>{});
  }
};

class CalculateBiasMetrics final : public MetricCalculationStep {
 public:
  CalculateBiasMetrics() : MetricCalculationStep(true) {}
  static constexpr auto fields() {
    return with_fields<CalculateBiasMetrics, MetricCalculationStep>(
        std::array{Field<CalculateBiasMetrics>{"protected", &CalculateBiasMetrics::protected_}});
  }
};

/// The accuracy or bias metric scan pipeline. The model is the base pipeline's `model`.
class MetricScanPipeline : public Pipeline {
 public:
  explicit MetricScanPipeline(bool bias) : bias_(bias) {}

  static void init(MetricScanPipeline& scan, nb::handle self, nb::object dataset, nb::object model, nb::object refit,
                   nb::object bias_params, nb::object threshold_lower, nb::object threshold_upper,
                   nb::object ignore_lower_threshold, nb::object ignore_upper_threshold, nb::object metric_filter,
                   nb::object threshold_lookup, nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  nb::object metric_filter = nb::none(), threshold_lookup = nb::none(), refit = nb::none(),
             threshold_interval = nb::none(), ignore_lower_threshold = nb::none(), ignore_upper_threshold = nb::none();
  static constexpr auto fields() {
    using F = Field<MetricScanPipeline>;
    return std::array{F{"metric_filter", &MetricScanPipeline::metric_filter},
                      F{"threshold_lookup", &MetricScanPipeline::threshold_lookup},
                      F{"refit", &MetricScanPipeline::refit},
                      F{"threshold_interval", &MetricScanPipeline::threshold_interval},
                      F{"ignore_lower_threshold", &MetricScanPipeline::ignore_lower_threshold},
                      F{"ignore_upper_threshold", &MetricScanPipeline::ignore_upper_threshold}};
  }

 private:
  static MetricScanPipeline& of(nb::handle self);

  bool bias_;
};

class AccuracyMetricsScanPipeline final : public MetricScanPipeline {
 public:
  AccuracyMetricsScanPipeline() : MetricScanPipeline(false) {}
  static constexpr auto fields() {
    return with_fields<AccuracyMetricsScanPipeline, MetricScanPipeline>(
        std::array<Field<AccuracyMetricsScanPipeline>, 0>{});
  }
};

class BiasMetricsScanPipeline final : public MetricScanPipeline {
 public:
  BiasMetricsScanPipeline() : MetricScanPipeline(true) {}
  static constexpr auto fields() {
    return with_fields<BiasMetricsScanPipeline, MetricScanPipeline>(std::array<Field<BiasMetricsScanPipeline>, 0>{});
  }
};

}  // namespace pellar::core::pipelines::py
