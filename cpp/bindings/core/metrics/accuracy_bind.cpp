/*
 * Builds the `accuracy` submodule: a metric family, a handler dispatch shared by its built-ins,
 * and the three built-in metrics themselves. The C++ functions are turned into Python callables
 * and passed with the dispatch to `declare_builtin`. The family is closed after the last built-in,
 * and two of the finished metrics are then stored under fixed keys for use from C++.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/accuracy_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::bindings::core_metrics_accuracy_bind {

void bind_core_metrics_accuracy(nb::module_& metrics) {
  using namespace core::metrics::py;
  // Static, so the family outlives this call, as the Python callables made below do. It is
  // initialised on the first call, when the builtins lookup can run.
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kAccuracy),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kAccuracyMetric>};
  nb::module_ accuracy_module = def_submodule(metrics, "accuracy");
  install_family(accuracy_module, family);
  // `get_proxy_metric_handler` is read from the module, so `install_family` has to run first.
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
  // Read back from the module by name, so this must follow the declarations. `true_neg_rate` is
  // not held.
  common::py::hold_object("metrics.accuracy", accuracy_module.attr("accuracy"));
  common::py::hold_object("metrics.true_pos_rate", accuracy_module.attr("true_pos_rate"));
}

}  // namespace pellar::bindings::core_metrics_accuracy_bind
