#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/distribution_change_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings {

void bind_core_metrics_distribution_change(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = kDistributionChangeModule,
      .public_module = kDistributionChangePublic,
      .record = "DistributionChangeMetric",
      .record_doc = "The p-value of a distribution-change metric, under the metric's registered name.",
      .value_annotation = common::py::cached_module("builtins").attr("float"),
      .bind_record = &bind_family_record<core::config::py::NamedValueKind::kDistributionChangeMetric>,
      .registry = "DISTRIBUTION_CHANGE_METRICS_REGISTRY",
      .handler_registry = "__DISTRIBUTION_CHANGE_METRIC_HANDLER_REGISTRY",
      .count_key = "DISTRIBUTION_CHANGE_METRICS",
      .declare = "distribution_change_metric",
      .register_name = "register_distribution_change_metric",
      .proxy = "proxy_distribution_change_metric",
      .reset = "reset_metric_registry",
  };
  nb::module_ change = def_submodule(metrics, "distribution_change");
  install_family(change, family);
  nb::object dispatch =
      with_handler(change.attr("get_proxy_metric_handler"), nb::none(), nb::make_tuple("dataset"), nb::none());
  change.attr("_with_distribution_change_handler") = dispatch;
  declare_builtin(change, family, dispatch,
                  nb::cpp_function(&anderson_darling, "dataset"_a, "comparison_dataset"_a, nb::name("anderson_darling"),
                                   ("Significance level of the k-sample Anderson-Darling test (midrank).")));
  declare_builtin(
      change, family, dispatch,
      nb::cpp_function(&kolmogorov_smirnov, "dataset"_a, "comparison_dataset"_a, nb::name("kolmogorov_smirnov"),
                       ("p-value of the two-sided two-sample Kolmogorov-Smirnov test.")));
  finish_family(change, family);
}

}  // namespace pellar::bindings
