/*
 * Builds the `anomaly` submodule, whose scores give a value per input value instead of one number
 * per sample. The scores are defined as plain module functions and then passed to the family's own
 * `anomaly_metric` decorator. No handler dispatch is set up for them here.
 */
#include "bindings/nb_common.hpp"
#include "core/metrics/py/anomaly_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::bindings::core_metrics_anomaly_bind {

void bind_core_metrics_anomaly(nb::module_& metrics) {
  using namespace core::metrics::py;
  // This family has neither a value type nor a record binder, hence the empty handle and the null
  // pointer.
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kAnomaly),
                                   nb::handle(), nullptr};
  nb::module_ anomaly = def_submodule(metrics, "anomaly");
  install_family(anomaly, family);
  anomaly.def("zscore", &zscore, "data"_a.none(), "kwargs"_a,
              "|x - mean| / sample standard deviation per value (missing values skipped, NaN scores 0).");
  anomaly.def("mad", &mad, "data"_a.none(), "kwargs"_a,
              "|x - median| / median absolute deviation per value (missing values skipped, NaN scores 0).");
  anomaly.def("iqr", &iqr, "data"_a.none(), "kwargs"_a,
              "The distance outside the interquartile range in units of that range, per value.");
  // The scores are looked up by name, so the strings must match the `def` calls above.
  for (const char* score : {"zscore", "mad", "iqr"}) anomaly.attr("anomaly_metric")(anomaly.attr(score));
  finish_family(anomaly, family);
}

}  // namespace pellar::bindings::core_metrics_anomaly_bind
