/*
 * Registers two families of Python classes, one for time-series metrics and one for recommender
 * metrics, each made of a calculation step, a test step and a pipeline that builds the two.
 * Constructor arguments arrive as untyped Python objects and go to the static init function of the
 * bound C++ class, which works on the Python handle. The steps and the summary getter meet in the
 * pipeline's store: calculation writes results there, the test reads them and adds the summary.
 * The entry point at the end picks or creates the target modules before it binds into them.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "core/pipelines/py/domain_metric_pipelines.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::bindings::core_pipelines_domain_metric_pipelines_bind {

namespace {

using namespace core::pipelines::py;

constexpr const char* kSummaryDoc = "The summary of the issues found (an AttributeError before a test step wrote it).";

// Reads the summary by plain Python attribute lookup, so it depends on no C++ pipeline type and
// can serve both pipelines in this binding. A missing attribute surfaces in Python as the
// AttributeError raised by the lookup, not as None.
nb::object issues_summary(nb::handle self) { return self.attr("store").attr("issues_summary"); }

// These paths are what the classes are given as their public module. Their last parts match the
// submodule names used in the entry point, so a rename has to change both places.
constexpr const char* kTimeseriesPublic = "pellar_navlet.core.pipelines.identify_timeseries_pipeline";
constexpr const char* kRecommenderPublic =
    "pellar_navlet.core.pipelines.recommender_pipelines.identify_recommender_metric_issues_pipeline";

void bind_timeseries(nb::module_& module) {
  auto test = step_class<TimeseriesTestMetricIssue>(module, "TestMetricIssue",
                                                    "Test selected values of the stored profile results against "
                                                    "their bounds.",
                                                    kTimeseriesPublic);
  // The two named arguments may be omitted or passed as None. The unnamed kwargs parameter accepts
  // further keywords and drops them, so a misspelled keyword raises no error here.
  test.def(
      "__init__",
      [](nb::pointer_and_handle<TimeseriesTestMetricIssue> self, nb::object threshold_lookup, nb::object metrics_list,
         nb::kwargs) {
        // Has to be a named local declared before init: it then lives until the lambda ends,
        // whether init returns or throws. An unnamed temporary would be destroyed before init ran.
        const NativeSetUp<TimeseriesTestMetricIssue> set_up(self);
        // None becomes a new empty list on each call, so init never sees None for the metrics and
        // no two steps share a default list.
        TimeseriesTestMetricIssue::init(self.h, threshold_lookup, metrics_list.is_none() ? nb::list() : metrics_list);
      },
      "threshold_lookup"_a.none() = nb::none(), "metrics_list"_a.none() = nb::none(), "kwargs"_a);
  def_execute(test, "Add the segments, the issues outside their bounds, the aggregates and the summary.");

  auto calculate = step_class<CalculateTimeseriesMetrics>(
      module, "CalculateTimeseriesMetrics", "Run the time-series profiles on the dataset.", kTimeseriesPublic);
  // Dataset and comparison dataset have no default, yet both accept None: a caller without a
  // comparison must say so explicitly. Here the extra keywords are forwarded to init, unlike in
  // the test step.
  calculate.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateTimeseriesMetrics> self, nb::object dataset, nb::object comparison_dataset,
         nb::object metric_filter, nb::kwargs kwargs) {
        const NativeSetUp<CalculateTimeseriesMetrics> set_up(self);
        CalculateTimeseriesMetrics::init(self.h, dataset, comparison_dataset, metric_filter, kwargs);
      },
      "dataset"_a.none(), "comparison_dataset"_a.none(), "metric_filter"_a.none() = nb::none(), "kwargs"_a);
  def_execute(calculate, "Store each selected profile's result under its name.");

  auto pipeline =
      native_class<TimeseriesPipeline, Pipeline>(module, "TimeseriesPipeline", "The time-series metric pipeline.");
  set_public_module(pipeline, kTimeseriesPublic);
  // Set on the class object, so instances read the same value through normal attribute lookup.
  pipeline.attr("TYPE") = "timeseries-metrics-issue";
  // Arguments are keyword-only, which is what lets threshold_lookup stay required although it
  // follows arguments with defaults. Leaving it out is a TypeError, while passing None is
  // accepted. The annotations pair with the lambda's parameters by position, so both lists must be
  // reordered together.
  pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<TimeseriesPipeline> self, nb::object dataset, nb::object issue_storage_limit,
             nb::object metric_filter, nb::object threshold_lookup, nb::object comparison_dataset, nb::kwargs kwargs) {
            const NativeSetUp<TimeseriesPipeline> set_up(self);
            TimeseriesPipeline::init(self.h, dataset, issue_storage_limit, metric_filter, threshold_lookup,
                                     comparison_dataset, kwargs);
          },
          nb::kw_only(), "dataset"_a.none(), "issue_storage_limit"_a.none() = kDefaultIssueLimit,
          "metric_filter"_a.none() = nb::none(), "threshold_lookup"_a.none(),
          "comparison_dataset"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &TimeseriesPipeline::init_steps, "Build the calculation and test steps once.")
      .def("get_issues_summary", &issues_summary, kSummaryDoc);
  restorable_pipeline(pipeline);
}

void bind_recommender(nb::module_& module) {
  auto test = step_class<RecommenderTestMetricIssue>(
      module, "TestMetricIssue", "Test the store's metrics against their threshold intervals.", kRecommenderPublic);
  // The default interval is an immutable tuple built once at binding time. Under it a metric of
  // 0.3 lies outside and one of 0.7 inside. Python callers see the names ignore_lower_threshold
  // and ignore_upper_threshold, not the shorter C++ ones.
  test.def(
      "__init__",
      [](nb::pointer_and_handle<RecommenderTestMetricIssue> self, nb::object threshold_interval,
         nb::object metric_thresholds, nb::object metrics_list, nb::object ignore_lower, nb::object ignore_upper,
         nb::kwargs) {
        const NativeSetUp<RecommenderTestMetricIssue> set_up(self);
        RecommenderTestMetricIssue::init(self.h, threshold_interval, metric_thresholds,
                                         metrics_list.is_none() ? nb::list() : metrics_list, ignore_lower,
                                         ignore_upper);
      },
      "threshold_interval"_a.none() = nb::make_tuple(0.5, 1.0), "metric_thresholds"_a.none() = nb::none(),
      "metrics_list"_a.none() = nb::none(), "ignore_lower_threshold"_a.none() = false,
      "ignore_upper_threshold"_a.none() = false, "kwargs"_a);
  def_execute(test, "Add the segments, the issues outside their intervals, the aggregates and the summary.");

  auto calculate = step_class<CalculateRecommenderAccuracyMetrics>(
      module, "CalculateRecommenderAccuracyMetrics", "Compute the recommender metrics.", kRecommenderPublic);
  calculate.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateRecommenderAccuracyMetrics> self, nb::object pred, nb::object label,
         nb::object item_metadata, nb::object relevance_threshold, nb::object metric_filter, nb::kwargs kwargs) {
        const NativeSetUp<CalculateRecommenderAccuracyMetrics> set_up(self);
        CalculateRecommenderAccuracyMetrics::init(self.h, pred, label, item_metadata, relevance_threshold,
                                                  metric_filter, kwargs);
      },
      "pred"_a.none() = nb::none(), "label"_a.none() = nb::none(), "item_metadata"_a.none() = nb::none(),
      "relevance_threshold"_a.none() = 4.0, "metric_filter"_a.none() = nb::none(), "kwargs"_a);
  def_execute(calculate, "Store each selected metric's value under its name.");

  auto pipeline = native_class<RecommenderAccuracyMetricsScanPipeline, Pipeline>(
      module, "RecommenderAccuracyMetricsScanPipeline", "The recommender metric scan pipeline.");
  set_public_module(pipeline, kRecommenderPublic);
  pipeline.attr("TYPE") = "recommender-accuracy-metrics-issue";
  // Unlike the time-series pipeline, this one also takes its arguments by position, so their order
  // is part of the Python interface.
  pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<RecommenderAccuracyMetricsScanPipeline> self, nb::object dataset,
             nb::object issue_storage_limit, nb::object metric_kwargs, nb::kwargs kwargs) {
            const NativeSetUp<RecommenderAccuracyMetricsScanPipeline> set_up(self);
            RecommenderAccuracyMetricsScanPipeline::init(self.h, dataset, issue_storage_limit, metric_kwargs, kwargs);
          },
          "dataset"_a.none(), "issue_storage_limit"_a.none() = kDefaultIssueLimit,
          "metric_kwargs"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &RecommenderAccuracyMetricsScanPipeline::init_steps,
           "Build the calculation and test steps once.")
      .def("get_issues_summary", &issues_summary, kSummaryDoc);
  restorable_pipeline(pipeline);
}

}  // namespace

void bind_core_pipelines_domain_metrics(nb::module_& pipelines) {
  // The time-series module must already be an attribute of the parent, otherwise this lookup
  // raises and nothing is bound. The recommender modules are instead requested through
  // def_submodule, package first, because the inner module hangs off it.
  nb::module_ timeseries = nb::borrow<nb::module_>(pipelines.attr("identify_timeseries_pipeline"));
  timeseries.doc() = "The time-series metric pipeline, its profile calculation and its threshold test.";
  bind_timeseries(timeseries);
  nb::module_ package = def_submodule(pipelines, "recommender_pipelines");
  nb::module_ recommender = def_submodule(package, "identify_recommender_metric_issues_pipeline");
  recommender.doc() = "The recommender metric scan pipeline, its metric calculation and its threshold test.";
  bind_recommender(recommender);
}

}  // namespace pellar::bindings::core_pipelines_domain_metric_pipelines_bind
