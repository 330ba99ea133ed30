/*
 * Builds the `categorical_data` submodule with its single built-in metric, which compares the
 * categories of two samples. Unlike families that build a dispatch from the proxy handler, it gets
 * one by calling the module's `with_handler` with a handler key.
 */
#include "bindings/nb_common.hpp"
#include "core/metrics/py/categorical_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::bindings::core_metrics_categorical_data_bind {

void bind_core_metrics_categorical_data(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kCategoricalData),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kCategoricalDataMetric>};
  nb::module_ categorical = def_submodule(metrics, "categorical_data");
  install_family(categorical, family);
  // Has to run before `with_handler` is read from the module in the next statement. The key passed
  // there, `check_missing_categories`, is separate from the metric's Python name,
  // `missing_categories`.
  install_dataset_dispatch(categorical);
  declare_builtin(categorical, family, categorical.attr("with_handler")("check_missing_categories"),
                  nb::cpp_function(&missing_categories, "dataset"_a.none(), "comparison_dataset"_a.none(),
                                   nb::name("missing_categories"),
                                   "The number of categories of the comparison sample that the base sample lacks."));
  // Counted after the built-in, so that a reset keeps it.
  finish_family(categorical, family);
}

}  // namespace pellar::bindings::core_metrics_categorical_data_bind
