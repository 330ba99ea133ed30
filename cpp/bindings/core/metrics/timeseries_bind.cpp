#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings {

// The time-series family's framework; its profiles join it with the time-series module.
void bind_core_metrics_timeseries(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = "pellar_navlet._native.core.metrics.timeseries",
      .public_module = "pellar_navlet.core.metrics.timeseries.metrics",
      .record = "TimeseriesMetric",
      .record_doc = "The result of a time-series profile, under the profile's registered name.",
      .value_annotation = common::py::cached_module("typing").attr("Any"),
      .registry = "TIMESERIES_METRICS_REGISTRY",
      .handler_registry = "__TIMESERIES_METRIC_HANDLER_REGISTRY",
      .count_key = "TIMESERIES_METRICS",
      .declare = "timeseries_metric",
      .register_name = "register_timeseries_metric",
      .proxy = "proxy_timeseries_metric",
      .reset = "reset_metric_registry",
  };
  nb::module_ timeseries = def_submodule(metrics, "timeseries");
  install_family(timeseries, family);
  finish_family(timeseries, family);
}

}  // namespace pellar::bindings
