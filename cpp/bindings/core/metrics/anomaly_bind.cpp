#include "bindings/nb_common.hpp"
#include "core/metrics/py/anomaly_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::bindings {

void bind_core_metrics_anomaly(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = kAnomalyModule,
      .public_module = kAnomalyPublic,
      .record = nullptr,
      .record_doc = nullptr,
      .value_annotation = nb::handle(),
      .bind_record = nullptr,
      .registry = "ANOMALY_METRICS_REGISTRY",
      .handler_registry = "__ANOMALY_METRIC_HANDLER_REGISTRY",
      .count_key = "ANOMALY_METRICS",
      .declare = nullptr,
      .register_name = "anomaly_metric",
      .proxy = "proxy_anomaly_metric",
      .reset = "reset_metric_registry",
  };
  nb::module_ anomaly = def_submodule(metrics, "anomaly");
  install_family(anomaly, family);
  anomaly.def("zscore", &zscore, "data"_a.none(), "kwargs"_a,
              "|x - mean| / sample standard deviation per value (missing values skipped, NaN scores 0).");
  anomaly.def("mad", &mad, "data"_a.none(), "kwargs"_a,
              "|x - median| / median absolute deviation per value (missing values skipped, NaN scores 0).");
  anomaly.def("iqr", &iqr, "data"_a.none(), "kwargs"_a,
              "The distance outside the interquartile range in units of that range, per value.");
  for (const char* score : {"zscore", "mad", "iqr"}) anomaly.attr("anomaly_metric")(anomaly.attr(score));
  finish_family(anomaly, family);
}

}  // namespace pellar::bindings
