/*
 * Builds the `bias` submodule, with group fairness rates and two neighbour-based fairness metrics.
 * `install_family` prepares the module, one dispatch object is made from its proxy handler, and
 * the built-ins are declared through that same dispatch. `finish_family` comes after them, and one
 * finished metric is then held for use from C++.
 */
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings::core_metrics_bias_bind {

void bind_core_metrics_bias(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kBias),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kBiasMetric>};
  nb::module_ bias = def_submodule(metrics, "bias");
  install_family(bias, family);
  // The docstring of `individual_fairness` spells out 10 as a literal, so it does not follow a
  // change of this constant.
  bias.attr("NUMBER_OF_NEAREST_NEIGHBORS") = kNumberOfNearestNeighbors;
  nb::object dispatch =
      with_handler(bias.attr("get_proxy_metric_handler"), nb::none(), default_arg_names(), nb::none());
  bias.attr("_with_bias_handler") = dispatch;
  // This body takes no `label`; one passed to it by name lands in `kwargs` instead of raising.
  declare_builtin(bias, family, dispatch,
                  nb::cpp_function(&demographic_parity, "pred"_a, "positive_outcome_label"_a.none() = nb::none(),
                                   "kwargs"_a, nb::name("demographic_parity"), ("Share of positive predictions.")));
  declare_builtin(bias, family, dispatch,
                  nb::cpp_function(&equal_odds_tpr, "pred"_a, "label"_a, "positive_outcome_label"_a.none() = nb::none(),
                                   "kwargs"_a, nb::name("equal_odds_tpr"), ("True positive rate.")));
  declare_builtin(bias, family, dispatch,
                  nb::cpp_function(&equal_odds_tnr, "pred"_a, "label"_a, "negative_outcome_label"_a.none() = nb::none(),
                                   "kwargs"_a, nb::name("equal_odds_tnr"), ("True negative rate.")));
  // Binds the same C++ function as `equal_odds_tpr` under a second name. A change to that function
  // alters both metrics.
  declare_builtin(
      bias, family, dispatch,
      nb::cpp_function(&equal_odds_tpr, "pred"_a, "label"_a, "positive_outcome_label"_a.none() = nb::none(), "kwargs"_a,
                       nb::name("equal_opportunity"), ("True positive rate, as equal_odds_tpr.")));
  // `data` comes before `pred` here, but `pred` comes before `data` in `individual_fairness_cf`.
  // Positional arguments cannot be carried over from one to the other.
  declare_builtin(bias, family, dispatch,
                  nb::cpp_function(&individual_fairness, "data"_a.none(), "pred"_a.none(), "kwargs"_a,
                                   nb::name("individual_fairness"),
                                   ("Consistency of predictions within neighbourhoods of 10 rows.")));
  // Each named parameter defaults to None, so Python accepts a call that leaves some out, and a
  // missing input has to be dealt with in the C++ function.
  declare_builtin(
      bias, family, dispatch,
      nb::cpp_function(&individual_fairness_cf, "pred"_a.none() = nb::none(), "data"_a.none() = nb::none(),
                       "protected"_a.none() = nb::none(), "privileged"_a.none() = nb::none(),
                       "unprivileged"_a.none() = nb::none(), "positive_outcome_label"_a.none() = nb::none(),
                       "negative_outcome_label"_a.none() = nb::none(), "kwargs"_a, nb::name("individual_fairness_cf"),
                       ("Share of unprivileged rows predicted negative that have a privileged "
                        "neighbour predicted positive.")));
  finish_family(bias, family);
  // Taken from the module after the declarations, since the attribute does not exist before them.
  common::py::hold_object("metrics.equal_opportunity", bias.attr("equal_opportunity"));
}

}  // namespace pellar::bindings::core_metrics_bias_bind
