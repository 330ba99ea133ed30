#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings {

// The recommender family's framework; its metrics join it with the recommender module.
void bind_core_metrics_recommender(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = "pellar_navlet._native.core.metrics.recommender",
      .public_module = "pellar_navlet.core.metrics.recommender.metrics",
      .record = "RecommenderMetric",
      .record_doc = "The value of a recommender metric, under the metric's registered name.",
      .value_annotation = common::py::cached_module("builtins").attr("float"),
      .registry = "RECOMMENDER_METRICS_REGISTRY",
      .handler_registry = "__RECOMMENDATION_METRIC_HANDLER_REGISTRY",
      .count_key = "RECOMMENDER_METRICS",
      .declare = "recommender_metric",
      .register_name = "register_recommender_metric",
      .proxy = "proxy_recommender_metric",
      .reset = "reset_recommender_metric_registry",
  };
  nb::module_ recommender = def_submodule(metrics, "recommender");
  install_family(recommender, family);
  finish_family(recommender, family);
}

}  // namespace pellar::bindings
