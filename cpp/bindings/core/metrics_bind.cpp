/*
 * Builds the Python `metrics` package inside the given core module. The `utils` submodule gets the
 * dispatch machinery: with_handler makes a HandlerDecorator, and calling that decorator on a
 * metric function yields the wrapper that picks a backend's handler or runs in memory. The
 * `metrics.metrics` submodule gets the group metrics, which compare privileged with unprivileged
 * rows. The family binders then add their parts to the same package object. Copying selected
 * family names up to the package comes last, because it reads them from the submodules that must
 * be filled by then.
 */
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/metric_families.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings::core_metrics_accuracy_bind {
// The family binders are declared here by hand, each in its own namespace. Namespace, name and
// parameter type must match the definition exactly, or the program compiles and then fails to
// link.
void bind_core_metrics_accuracy(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_accuracy_bind

namespace pellar::bindings::core_metrics_anomaly_bind {
void bind_core_metrics_anomaly(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_anomaly_bind

namespace pellar::bindings::core_metrics_bias_bind {
void bind_core_metrics_bias(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_bias_bind

namespace pellar::bindings::core_metrics_categorical_data_bind {
void bind_core_metrics_categorical_data(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_categorical_data_bind

namespace pellar::bindings::core_metrics_custom_metrics_bind {
void bind_core_metrics_custom_metrics(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_custom_metrics_bind

namespace pellar::bindings::core_metrics_distribution_change_bind {
void bind_core_metrics_distribution_change(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_distribution_change_bind

namespace pellar::bindings::core_metrics_encodings_bind {
void bind_core_metrics_encodings(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_encodings_bind

namespace pellar::bindings::core_metrics_mixed_datatypes_bind {
void bind_core_metrics_mixed_datatypes(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_mixed_datatypes_bind

namespace pellar::bindings::core_metrics_recommender_bind {
void bind_core_metrics_recommender(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_recommender_bind

namespace pellar::bindings::core_metrics_timeseries_bind {
void bind_core_metrics_timeseries(nb::module_& metrics);
}  // namespace pellar::bindings::core_metrics_timeseries_bind

namespace pellar::bindings::core_metrics_bind {

namespace {

using namespace core::metrics::py;

// Passed to set_public_module for both classes of `utils`, so the two report one and the same
// module path.
constexpr const char* kUtilsPublic = "pellar_navlet.core.metrics.utils";

void bind_utils(nb::module_& metrics) {
  nb::module_ utils = def_submodule(metrics, "utils");
  // The collector slots are instantiated with the class being bound. A wrapper keeps a Python
  // function, and a function refers to its module's globals, so reference cycles through a wrapper
  // are possible.
  nb::class_<MetricFunction> cls(utils, "MetricFunction", nb::type_slots(common::py::gc_slots<MetricFunction>),
                                 "A metric wrapper: gives the family's record of the function it wraps, or hands "
                                 "the call to a backend's handler for the exact type of its data.");
  // Python's inspect.signature stops unwrapping at an object that has `__signature__`, so that
  // property decides the reported parameters, while inspect.unwrap follows `__wrapped__` to the
  // underlying function.
  cls.def("__call__", &MetricFunction::call, "args"_a, "kwargs"_a)
      .def_ro("__wrapped__", &MetricFunction::function)
      .def_prop_ro("__signature__", &MetricFunction::signature);
  set_public_module(cls, kUtilsPublic);
  expose_wrapped_names<MetricFunction>(cls);

  // Holds the settings given to with_handler until the metric function arrives, so that
  // `@with_handler(...)` works in two calls: the first returns this object, the second passes it
  // the function.
  nb::class_<HandlerDecorator> decorator(utils, "HandlerDecorator",
                                         nb::type_slots(common::py::gc_slots<HandlerDecorator>),
                                         "The decorator of one family's handler dispatch, made by with_handler.");
  decorator.def("__call__", &HandlerDecorator::call, "metric_func"_a, "A dispatch wrapper around the metric function.");
  set_public_module(decorator, kUtilsPublic);

  nb::handle typing = common::py::cached_module("typing");
  nb::handle builtins = common::py::cached_module("builtins");
  // Subscripting with the tuple (Ellipsis, float) is what Python itself does for `Callable[...,
  // float]`.
  nb::object float_function =
      typing.attr("Callable")[nb::make_tuple(nb::ellipsis(), nb::object(builtins.attr("float")))];
  // Has to be set before GetProxyHandlerType, which reads it back from the module as its return
  // type. The value is `Optional[Callable[..., float]]`.
  utils.attr("FloatFunctionOrNoneType") = typing.attr("Optional")[float_function];
  // typing.Callable takes its argument types as a list, hence a Python list inside the tuple key.
  // The finished alias is `Callable[[str, type], Optional[Callable[..., float]]]`.
  nb::list lookup_arguments;
  lookup_arguments.append(builtins.attr("str"));
  lookup_arguments.append(builtins.attr("type"));
  utils.attr("GetProxyHandlerType") =
      typing.attr("Callable")[nb::make_tuple(lookup_arguments, utils.attr("FloatFunctionOrNoneType"))];
  // default_arg_names() runs once, at binding time, and nanobind stores the result, so calls that
  // omit arg_names share that one object.
  utils.def("with_handler", &with_handler, "get_proxy_function"_a, "metric_name"_a.none() = nb::none(),
            "arg_names"_a = default_arg_names(), "enforce_type"_a.none() = nb::none(),
            "A decorator that makes a metric dispatch to the handler registered for its name and the exact type of "
            "its data, else run in memory (checking the data's type when enforce_type is given).");
  utils.def("_verify_kwargs_type", &verify_kwargs_type, "arg_name"_a, "kwargs"_a, "enforce_type"_a,
            "TypeError unless the named argument is an instance of enforce_type.");
  // nanobind refuses None for an annotated parameter unless it carries none(). Here None must get
  // through, so that verify_type itself judges it against enforce_type.
  utils.def("_verify_type", &verify_type, "arg"_a.none(), "enforce_type"_a,
            "TypeError unless the argument is an instance of enforce_type.");
}

void bind_group_metrics(nb::module_& metrics) {
  nb::module_ group = def_submodule(metrics, "metrics");
  // With a metric worth 0.75 on the privileged rows and 0.5 on the unprivileged rows, the entry
  // for that metric is 0.25; a negative value means that the unprivileged rows score higher.
  group.def("metric_diff", &metric_diff, "metric"_a.none() = nb::none(), "pred"_a.none() = nb::none(),
            "label"_a.none() = nb::none(), "protected"_a.none() = nb::none(), "data"_a.none() = nb::none(),
            "privileged"_a.none() = nb::none(), "unprivileged"_a.none() = nb::none(),
            "positive_outcome_label"_a.none() = nb::none(), "negative_outcome_label"_a.none() = nb::none(), "args"_a,
            "kwargs"_a, "{metric name: its value on the privileged rows minus its value on the unprivileged rows}.");
  // Takes the parameters of metric_diff in the same order, but metric has neither a default nor
  // none(), so omitting it or passing None raises TypeError. For values 0.75 and 0.5 the entry is
  // ("privileged", 0.75, "unprivileged", 0.5).
  group.def("metric_protected", &metric_protected, "metric"_a, "pred"_a.none() = nb::none(),
            "label"_a.none() = nb::none(), "protected"_a.none() = nb::none(), "data"_a.none() = nb::none(),
            "privileged"_a.none() = nb::none(), "unprivileged"_a.none() = nb::none(),
            "positive_outcome_label"_a.none() = nb::none(), "negative_outcome_label"_a.none() = nb::none(), "args"_a,
            "kwargs"_a, "{metric name: (\"privileged\", value, \"unprivileged\", value)}.");
  // The two outcome labels may be None but have no default, so callers must pass them explicitly;
  // predi and predf may not be None.
  group.def("predictions_changed", &predictions_changed, "predi"_a, "predf"_a, "positive_outcome_label"_a.none(),
            "negative_outcome_label"_a.none(),
            "Counts of predictions that moved between the positive and the negative outcome.");
  // Needs the def above to have run, since attr looks up the finished Python function object and
  // would raise AttributeError without it.
  common::py::hold_object("metrics.predictions_changed", group.attr("predictions_changed"));
}

}  // namespace

void bind_core_metrics(nb::module_& core) {
  nb::module_ metrics = def_submodule(core, "metrics");
  bind_utils(metrics);
  bind_group_metrics(metrics);
  core_metrics_accuracy_bind::bind_core_metrics_accuracy(metrics);
  core_metrics_bias_bind::bind_core_metrics_bias(metrics);
  core_metrics_encodings_bind::bind_core_metrics_encodings(metrics);
  core_metrics_recommender_bind::bind_core_metrics_recommender(metrics);
  core_metrics_timeseries_bind::bind_core_metrics_timeseries(metrics);
  core_metrics_distribution_change_bind::bind_core_metrics_distribution_change(metrics);
  core_metrics_categorical_data_bind::bind_core_metrics_categorical_data(metrics);
  core_metrics_anomaly_bind::bind_core_metrics_anomaly(metrics);
  core_metrics_mixed_datatypes_bind::bind_core_metrics_mixed_datatypes(metrics);
  core_metrics_custom_metrics_bind::bind_core_metrics_custom_metrics(metrics);
  // The package front: the declaration and handler registration of five families.
  using core::metrics::MetricFamilyId;
  // Only the families in this list are lifted to the package. Names of the distribution-change,
  // categorical-data, anomaly, mixed-datatypes and custom-metrics binders are not copied by this
  // loop.
  for (MetricFamilyId family : {MetricFamilyId::kAccuracy, MetricFamilyId::kBias, MetricFamilyId::kEncodings,
                                MetricFamilyId::kRecommender, MetricFamilyId::kTimeseries}) {
    const core::metrics::MetricFamilyNames& names = core::metrics::metric_family_names(family);
    // Raises AttributeError, which aborts the binding, if no submodule with the family's leaf name
    // has been added to `metrics` by now.
    nb::object source = metrics.attr(names.leaf.c_str());
    // The package and the family submodule share the same function object. Rebinding the name in
    // one of them later does not change the other.
    metrics.attr(names.declare.c_str()) = source.attr(names.declare.c_str());
    metrics.attr(names.proxy.c_str()) = source.attr(names.proxy.c_str());
  }
}

}  // namespace pellar::bindings::core_metrics_bind
