/*
 * Exposes the decorators that adapt a user's metric function to the standard argument names. A
 * factory call yields a KeywordMapDecorator, and calling that on a function yields a
 * KeywordMapFunction, which renames one named argument at call time. The ready-made decorators are
 * generated from a table and run through the same factory, with the standard name already filled
 * in.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/metrics/py/custom_metrics.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings::core_metrics_custom_metrics_bind {

namespace {

constexpr const char* kCustomMetricsPublic = "pellar_navlet.core.metrics.custom_metrics";

// The ready-made decorators: the metric's own parameter name, and the standard name moved to it.
struct StandardName {
  // The name of the decorator in Python.
  const char* operation;
  // The name of the decorator's own parameter. It is part of the Python signature, so changing it
  // breaks callers who pass it by keyword.
  const char* parameter;
  // The standard argument name whose value is moved.
  const char* src_keyword;
};
// With the `actual_values` row, `actual_values("y_true")` becomes a factory call with target
// `y_true` and source `label`, so a later `label=v` reaches the metric as `y_true=v`. The first
// row names its parameter `target_keyword`, the others `akeyword`.
constexpr StandardName kStandardNames[] = {
    {"prediction_values", "target_keyword", "pred"},
    {"actual_values", "akeyword", "label"},
    {"protected_values", "akeyword", "protected"},
    {"data_values", "akeyword", "data"},
    {"positive_outcome", "akeyword", "positive_outcome_label"},
    {"negative_outcome", "akeyword", "negative_outcome_label"},
    {"privileged_class", "akeyword", "privileged"},
    {"unprivileged_class", "akeyword", "unprivileged"},
};

}  // namespace

void bind_core_metrics_custom_metrics(nb::module_& metrics) {
  using namespace core::metrics::py;
  nb::module_ custom = def_submodule(metrics, "custom_metrics");
  nb::class_<KeywordMapFunction> function(custom, "KeywordMapFunction",
                                          nb::type_slots(common::py::gc_slots<KeywordMapFunction>),
                                          "A metric function whose calls move one standard named argument to its own "
                                          "parameter name and drop the named arguments it does not declare.");
  // `__call__` takes arbitrary arguments; `__signature__` is what `inspect.signature` reports for
  // the object in place of that generic form.
  function.def("__call__", &KeywordMapFunction::call, "args"_a, "kwargs"_a)
      .def_prop_ro("__signature__", &KeywordMapFunction::signature);
  set_public_module(function, kCustomMetricsPublic);
  expose_wrapped_names<KeywordMapFunction>(function);

  nb::class_<KeywordMapDecorator> decorator(custom, "KeywordMapDecorator",
                                            nb::type_slots(common::py::gc_slots<KeywordMapDecorator>),
                                            "The decorator made by keyword_map_decorator_factory.");
  decorator.def("__call__", &KeywordMapDecorator::call, "f"_a, "The wrapped metric function.");
  set_public_module(decorator, kCustomMetricsPublic);

  custom.def("custom_metric", &custom_metric, "custom_metric_callable"_a,
             "Deprecated: warns and returns the callable unchanged.");
  custom.def("keyword_map_decorator_factory", &keyword_map_decorator_factory, "target_keyword"_a, "src_keyword"_a,
             "A decorator that passes the value given under src_keyword to the function's target_keyword parameter.");
  for (const StandardName& standard : kStandardNames) {
    nb::str src(standard.src_keyword);
    // The lambda captures `src` by value, so each decorator owns a reference to its string after
    // the loop variable is gone. The user's keyword is the target and the table's name the source,
    // in the factory's order.
    custom.def(
        standard.operation,
        [src](nb::object keyword) { return keyword_map_decorator_factory(std::move(keyword), src); },
        nb::arg(standard.parameter),
        "A decorator that passes the standard named argument to the metric's parameter of the given name.");
  }
}

}  // namespace pellar::bindings::core_metrics_custom_metrics_bind
