/*
 * Exposes the embeddings drift scan to Python through nanobind: a step that computes metrics, a
 * step that tests them, and the pipeline that builds both. Each constructor lambda opens a
 * NativeSetUp guard and then hands the Python object and its arguments to the class's static init.
 * The two steps meet in the pipeline's store: the first leaves its metrics there and the second
 * tests what it finds, so the calculation has to run before the test.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/py/embeddings_pipelines.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::bindings::core_pipelines_embeddings_pipelines_bind {

using namespace core::pipelines::py;

namespace {

constexpr const char* kPublic =
    "pellar_navlet.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline";

}  // namespace

void bind_core_pipelines_embeddings(nb::module_& pipelines) {
  nb::module_ package = def_submodule(pipelines, "embeddings_pipelines");
  package.doc() = "The embeddings drift scan pipeline.";
  nb::module_ module = def_submodule(package, "identify_embeddings_drift_issues_pipeline");
  module.doc() = "The embeddings drift scan: the encodings metrics of two embeddings datasets and their test.";

  auto calculate = step_class<CalculateEmbeddingsDriftMetrics>(
      module, "CalculateEmbeddingsDriftMetrics", "Compute the encodings metrics of the two embeddings frames.",
      kPublic);
  calculate
      .def(
          "__init__",
          [](nb::pointer_and_handle<CalculateEmbeddingsDriftMetrics> self, nb::object base, nb::object comparison,
             nb::object index_feature, nb::object metric_filter, nb::kwargs kwargs) {
            // The guard is a local built ahead of init, so it stays alive until init returns or
            // throws. The call then works through self.h, the Python object, rather than through
            // the raw storage pointer.
            const NativeSetUp<CalculateEmbeddingsDriftMetrics> set_up(self);
            CalculateEmbeddingsDriftMetrics::init(self.h, base, comparison, index_feature, metric_filter, kwargs);
          },
          "base_embeddings"_a.none(), "comparison_embeddings"_a.none(), "index_feature"_a.none(),
          "metric_filter"_a.none() = nb::none(), "kwargs"_a)
      .def(
          "execute",
          [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
            CalculateEmbeddingsDriftMetrics::run(self, log, pipeline);
          },
          "log"_a.none(), "pipeline"_a.none(), "kwargs"_a, "Compute the chosen metrics into the store's metrics.");

  auto test = step_class<EmbeddingsTestMetricIssue>(
      module, "TestMetricIssue", "Test the store's metrics against their threshold intervals.", kPublic);
  // The trailing kwargs parameter is unnamed, so unknown keywords are accepted and dropped here,
  // while the calculation step hands its own on to init.
  test.def(
      "__init__",
      [](nb::pointer_and_handle<EmbeddingsTestMetricIssue> self, nb::object interval, nb::object thresholds,
         nb::object metrics_list, nb::object ignore_lower, nb::object ignore_upper, nb::kwargs) {
        const NativeSetUp<EmbeddingsTestMetricIssue> set_up(self);
        // nanobind evaluates a default once, when the function is bound, and shares it between
        // calls. The default is therefore None and a list is made per call, so steps built without
        // one don't share a mutable list. An explicit None gets a new list too.
        EmbeddingsTestMetricIssue::init(self.h, interval, thresholds,
                                        metrics_list.is_none() ? nb::object(nb::list()) : metrics_list, ignore_lower,
                                        ignore_upper);
      },
      "threshold_interval"_a.none() = nb::make_tuple(0.5, 1.0), "metric_thresholds"_a.none() = nb::none(),
      "metrics_list"_a.none() = nb::none(), "ignore_lower_threshold"_a.none() = false,
      "ignore_upper_threshold"_a.none() = true, "kwargs"_a);
  def_execute(test, "Add the segment, the issues outside their intervals, the aggregates and the summary.");

  auto cls = native_class<EmbeddingsDriftScanPipeline, Pipeline>(module, "EmbeddingsDriftScanPipeline",
                                                                 "Scan two embeddings datasets for drift.");
  set_public_module(cls, kPublic);
  cls.attr("TYPE") = "embeddings-drift-metrics-issue";
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<EmbeddingsDriftScanPipeline> self, nb::object dataset, nb::object comparison,
            nb::object limit, nb::object ignore_lower, nb::object ignore_upper, nb::object metric_filter,
            nb::kwargs kwargs) {
           const NativeSetUp<EmbeddingsDriftScanPipeline> set_up(self);
           // Both ignore flags arrive as None when left out, unlike the False and True defaults of
           // the test step, so init can tell an unset flag from a chosen one.
           EmbeddingsDriftScanPipeline::init(self.h, dataset, comparison, limit, ignore_lower, ignore_upper,
                                             metric_filter, kwargs);
         },
         nb::kw_only(), "dataset"_a.none(), "comparison_dataset"_a.none(),
         "issue_storage_limit"_a.none() = kDefaultIssueLimit, "ignore_lower_threshold"_a.none() = nb::none(),
         "ignore_upper_threshold"_a.none() = nb::none(), "metric_filter"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &EmbeddingsDriftScanPipeline::init_steps, "Build the two steps unless steps were given.")
      .def(
          "get_issues_summary", [](nb::handle self) -> nb::object { return self.attr("store").attr("issues_summary"); },
          "The store's table of issues.");
  // The class is also set on the package afterwards, so both import paths lead to the same class
  // object.
  restorable_pipeline(cls);
  package.attr("EmbeddingsDriftScanPipeline") = cls;
}

}  // namespace pellar::bindings::core_pipelines_embeddings_pipelines_bind
