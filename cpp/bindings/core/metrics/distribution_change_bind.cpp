/*
 * Builds the `distribution_change` submodule with two statistical tests that compare a dataset
 * with a comparison dataset. Both are declared through one dispatch made from the family's proxy
 * handler, which is also published on the module. The family is finished after both, so they
 * belong to what a reset keeps.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/distribution_change_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings::core_metrics_distribution_change_bind {

void bind_core_metrics_distribution_change(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      core::metrics::metric_family_names(core::metrics::MetricFamilyId::kDistributionChange),
      common::py::cached_module("builtins").attr("float"),
      &bind_family_record<core::config::py::NamedValueKind::kDistributionChangeMetric>};
  nb::module_ change = def_submodule(metrics, "distribution_change");
  install_family(change, family);
  // The other families that use `with_handler` with the proxy handler pass `default_arg_names()`.
  // These metrics have no `pred` or `label`, so the tuple names `dataset` instead; it must stay in
  // step with the parameter name in the bodies below.
  nb::object dispatch =
      with_handler(change.attr("get_proxy_metric_handler"), nb::none(), nb::make_tuple("dataset"), nb::none());
  change.attr("_with_distribution_change_handler") = dispatch;
  // Neither body declares `kwargs`, so an unknown named argument that reaches it raises TypeError.
  declare_builtin(change, family, dispatch,
                  nb::cpp_function(&anderson_darling, "dataset"_a, "comparison_dataset"_a, nb::name("anderson_darling"),
                                   ("Significance level of the k-sample Anderson-Darling test (midrank).")));
  declare_builtin(
      change, family, dispatch,
      nb::cpp_function(&kolmogorov_smirnov, "dataset"_a, "comparison_dataset"_a, nb::name("kolmogorov_smirnov"),
                       ("p-value of the two-sided two-sample Kolmogorov-Smirnov test.")));
  finish_family(change, family);
}

}  // namespace pellar::bindings::core_metrics_distribution_change_bind
