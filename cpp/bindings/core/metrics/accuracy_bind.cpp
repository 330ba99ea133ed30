#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/accuracy_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::bindings {

void bind_core_metrics_accuracy(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = kAccuracyModule,
      .public_module = kAccuracyPublic,
      .record = "AccuracyMetric",
      .record_doc = "The value of an accuracy metric, under the metric's registered name.",
      .value_annotation = common::py::cached_module("builtins").attr("float"),
      .bind_record = &bind_family_record<core::config::py::NamedValueKind::kAccuracyMetric>,
      .registry = "ACCURACY_METRICS_REGISTRY",
      .handler_registry = "__ACCURACY_METRIC_HANDLER_REGISTRY",
      .count_key = "ACCURACY_METRICS",
      .declare = "accuracy_metric",
      .register_name = "register_accuracy_metric",
      .proxy = "proxy_accuracy_metric",
      .reset = "reset_accuracy_metric_registry",
  };
  nb::module_ accuracy_module = def_submodule(metrics, "accuracy");
  install_family(accuracy_module, family);
  nb::object dispatch =
      with_handler(accuracy_module.attr("get_proxy_metric_handler"), nb::none(), default_arg_names(), nb::none());
  accuracy_module.attr("_with_accuracy_handler") = dispatch;
  declare_builtin(accuracy_module, family, dispatch,
                  nb::cpp_function(&accuracy, "pred"_a, "label"_a, "kwargs"_a, nb::name("accuracy"),
                                   ("Share of positions where the prediction equals the label.")));
  declare_builtin(
      accuracy_module, family, dispatch,
      nb::cpp_function(&true_pos_rate, "pred"_a, "label"_a, "positive_outcome_label"_a.none() = nb::none(), "kwargs"_a,
                       nb::name("true_pos_rate"), ("Correctly predicted positives divided by actual positives.")));
  declare_builtin(
      accuracy_module, family, dispatch,
      nb::cpp_function(&true_neg_rate, "pred"_a, "label"_a, "negative_outcome_label"_a.none() = nb::none(), "kwargs"_a,
                       nb::name("true_neg_rate"), ("Correctly predicted negatives divided by actual negatives.")));
  finish_family(accuracy_module, family);
  common::py::hold_object("metrics.accuracy", accuracy_module.attr("accuracy"));
  common::py::hold_object("metrics.true_pos_rate", accuracy_module.attr("true_pos_rate"));
}

}  // namespace pellar::bindings
