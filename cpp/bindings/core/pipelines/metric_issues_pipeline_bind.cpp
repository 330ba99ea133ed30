/*
 * Exposes the accuracy and bias metric scans to Python: a threshold test step, two calculation
 * steps and two pipelines, bound into a submodule that already exists on the parent package. The
 * constructors hold no logic; they have a native object built and pass the Python arguments on to
 * static `init` functions, and `execute` goes to a static `run` in the same way. The helper type
 * for documented methods has to be bound before the pipelines, because their getters are stored as
 * objects of that type.
 */
#include <string>

#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/py/documented_method.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/metric_issues_pipeline.hpp"

namespace pellar::bindings::core_pipelines_metric_issues_pipeline_bind {

namespace {

using namespace core::pipelines::py;

// Module path given to `set_public_module` for the steps and pipelines. Its last part is also the
// attribute name under which the binder finds the native submodule.
constexpr const char* kPublic = "pellar_navlet.core.pipelines.identify_metric_issues_pipeline";

void bind_documented_method(nb::module_& module) {
  nb::class_<DocumentedMethod> cls(module, "_DocumentedMethod", "A method with a plain documentation text.");
  // `__get__` makes this a descriptor: Python calls it when the attribute is read, and passes None
  // as `instance` when the read is on the class itself, so None has to be accepted. `__getattr__`
  // is reached only after normal lookup fails, so the names bound here do not go through it.
  cls.def("__get__", &DocumentedMethod::get, "instance"_a.none(), "owner"_a.none() = nb::none())
      .def("__call__", &DocumentedMethod::call)
      .def_ro("__doc__", &DocumentedMethod::doc)
      .def("__getattr__", &DocumentedMethod::getattr, "name"_a);
}

// Sets the method as a class attribute holding a `DocumentedMethod`, where `cls.def` would store a
// plain nanobind function. The cast needs `DocumentedMethod` to be registered already. `body`
// takes the instance as its first argument.
template <class Body>
void def_documented(nb::handle cls, const char* name, const char* doc, Body body) {
  cls.attr(name) = nb::cast(DocumentedMethod{nb::cpp_function(body, nb::name(name)), name, doc});
}

// `bias` decides only whether the constructor has a `protected` argument. It is a run-time flag,
// so both branches compile for each `T`.
template <class T>
void bind_calculation(nb::module_& module, const char* name, bool bias) {
  auto cls = step_class<T>(module, name, nullptr, kPublic);
  if (bias) {
    // With `protected` present, `exclude_features` is the sixth positional argument; in the other
    // branch it is the fifth. The C++ name ends in an underscore because `protected` is a keyword.
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object metric_filter, nb::object x, nb::object pred, nb::object label,
           nb::object protected_, nb::object exclude_features, nb::object bias_params) {
          construct_native(self, [&](auto& native) {
            MetricCalculationStep::init(native, self.h, metric_filter, x, pred, label, protected_, exclude_features,
                                        bias_params);
          });
        },
        "metric_filter"_a.none() = nb::none(), "x"_a.none() = nb::none(), "pred"_a.none() = nb::none(),
        "label"_a.none() = nb::none(), "protected"_a.none() = nb::none(), "exclude_features"_a.none() = nb::none(),
        "bias_params"_a.none() = nb::none());
  } else {
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object metric_filter, nb::object x, nb::object pred, nb::object label,
           nb::object exclude_features, nb::object bias_params) {
          // None fills the `protected` slot of the shared `init`. This constructor takes no
          // `**kwargs`, so a caller who passes `protected` gets a TypeError.
          construct_native(self, [&](auto& native) {
            MetricCalculationStep::init(native, self.h, metric_filter, x, pred, label, nb::none(), exclude_features,
                                        bias_params);
          });
        },
        "metric_filter"_a.none() = nb::none(), "x"_a.none() = nb::none(), "pred"_a.none() = nb::none(),
        "label"_a.none() = nb::none(), "exclude_features"_a.none() = nb::none(), "bias_params"_a.none() = nb::none());
  }
  cls.def(
      "execute",
      [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
        MetricCalculationStep::run(self, log, pipeline);
      },
      "log"_a.none(), "pipeline"_a.none(), "kwargs"_a);
  // `for_setter` applies the annotation to the setter alone, so that None can be assigned.
  cls.def_prop_rw("metrics", &MetricCalculationStep::chosen_metrics, &MetricCalculationStep::set_chosen_metrics,
                  nb::for_setter(nb::arg("value").none()));
}

template <class T>
void bind_scan_pipeline(nb::module_& module, const char* name, const char* type) {
  auto cls = native_class<T, Pipeline>(module, name, "The Data Pipeline");
  set_public_module(cls, kPublic);
  cls.attr("TYPE") = type;
  // Arguments and annotations are matched by position, and the parameters are nearly all
  // `nb::object`, so a swapped pair would still compile. The ignore flags default to None, which
  // lets `init` tell an omitted flag from an explicit False.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<T> self, nb::object dataset, nb::object model, nb::object refit,
            nb::object bias_params, nb::object lower, nb::object upper, nb::object ignore_lower,
            nb::object ignore_upper, nb::object metric_filter, nb::object lookup, nb::kwargs kwargs) {
           construct_native(self, [&](auto& native) {
             MetricScanPipeline::init(native, self.h, dataset, model, refit, bias_params, lower, upper, ignore_lower,
                                      ignore_upper, metric_filter, lookup, kwargs);
           });
         },
         "dataset"_a.none() = nb::none(), "model"_a.none() = nb::none(), "refit"_a.none() = false,
         "bias_params"_a.none() = nb::none(), "threshold_lower"_a.none() = nb::none(),
         "threshold_upper"_a.none() = nb::none(), "ignore_lower_threshold"_a.none() = nb::none(),
         "ignore_upper_threshold"_a.none() = nb::none(), "metric_filter"_a.none() = nb::none(),
         "threshold_lookup"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &MetricScanPipeline::init_steps);
  // The getters read Python attributes at each call, so they follow a model that was replaced
  // after construction.
  def_documented(cls, "get_model_architecture", "Return the model\"s architecture",
                 [](nb::handle self) -> nb::object { return self.attr("model").attr("model_architecture"); });
  def_documented(cls, "get_model_fit", "Return the model\"s fit",
                 [](nb::handle self) -> nb::object { return self.attr("model").attr("model_fitted"); });
  def_documented(cls, "get_model", "Get the model from the pipeline",
                 [](nb::handle self) -> nb::object { return self.attr("model"); });
  // A read that fails (no summary before a run, no model) raises in the caller.
  cls.def("get_issues_summary",
          [](nb::handle self) -> nb::object { return self.attr("store").attr("issues_summary"); });
  restorable_pipeline(cls);
}

}  // namespace

// `Step` and `Pipeline` must be bound before this runs, since nanobind refuses a class whose base
// it does not know. The submodule must exist too, or the attribute read raises.
void bind_core_pipelines_metric_issues(nb::module_& pipelines) {
  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("identify_metric_issues_pipeline"));
  module.doc() = "The accuracy and bias metric scan pipelines, their steps and the metric threshold test.";
  bind_documented_method(module);

  auto test = step_class<TestMetricIssue>(module, "TestMetricIssue",
                                          "Test the store's metrics against their threshold intervals.", kPublic);
  test.def(
          "__init__",
          [](nb::pointer_and_handle<TestMetricIssue> self, nb::object interval, nb::object lookup,
             nb::object metrics_list, nb::object ignore_lower, nb::object ignore_upper) {
            // The native object is left unnamed because `init` works through the Python handle
            // alone, unlike the calculation steps, whose `init` takes both.
            construct_native(self, [&](auto&) {
              TestMetricIssue::init(self.h, interval, lookup, metrics_list, ignore_lower, ignore_upper);
            });
          },
          "threshold_interval"_a.none(), "threshold_lookup"_a.none() = nb::none(), "metrics_list"_a.none() = nb::none(),
          "ignore_lower_threshold"_a.none() = false, "ignore_upper_threshold"_a.none() = false)
      .def(
          "execute",
          [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
            TestMetricIssue::run(self, log, pipeline);
          },
          "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
          "Add the segments, the issues outside their intervals, the aggregates and the summary.");

  bind_calculation<CalculateAccuracyMetrics>(module, "CalculateAccuracyMetrics", false);
  bind_calculation<CalculateBiasMetrics>(module, "CalculateBiasMetrics", true);
  // The root-cause metric pipelines carry the same two `TYPE` strings, so `TYPE` alone does not
  // tell a scan from a root-cause pipeline.
  bind_scan_pipeline<AccuracyMetricsScanPipeline>(module, "AccuracyMetricsScanPipeline", "accuracy-metrics-issue");
  bind_scan_pipeline<BiasMetricsScanPipeline>(module, "BiasMetricsScanPipeline", "bias-metrics-issue");
}

}  // namespace pellar::bindings::core_pipelines_metric_issues_pipeline_bind
