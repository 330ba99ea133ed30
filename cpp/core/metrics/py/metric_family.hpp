#pragma once

#include "common/py/nb.hpp"
#include "core/config/py/named_value.hpp"

namespace pellar::core::metrics::py {

// The pattern every metric family follows, written once: a frozen (name, value) record,
// the registry list of metric callables, the handler registry (calculation name -> exact
// type -> handler), the declaration, registration, handler registration and lookup, the
// reset to the count taken after the built-ins, and the family's dispatch wrapper.
// Registries live in the family module's namespace and are read there on every call, so
// that the lists and dicts users append to, reset and patch are the ones the family uses.

struct MetricFamily {
  const char* module;         // the native module, "pellar_navlet._native.core.metrics.accuracy"
  const char* public_module;  // the module users import it from
  const char* record;         // "AccuracyMetric"; null for a family without a record
  const char* record_doc;
  nb::handle value_annotation;                                                     // the record's `value` annotation
  nb::object (*bind_record)(nb::handle scope, const struct MetricFamily& family);  // binds the record class
  const char* registry;                                                            // "ACCURACY_METRICS_REGISTRY"
  const char* handler_registry;  // "__ACCURACY_METRIC_HANDLER_REGISTRY"
  const char* count_key;         // "ACCURACY_METRICS"
  const char* declare;           // "accuracy_metric"; null when registration is the declaration
  const char* register_name;     // "register_accuracy_metric"
  const char* proxy;             // "proxy_accuracy_metric"
  const char* reset;             // "reset_accuracy_metric_registry"
};

/// The native module of the family named `module` (its `MetricFamily::module`), held when
/// the family was installed in it.
nb::object family_module(const char* module);

/// Binds the family's record class, one native record kind per family.
template <config::py::NamedValueKind Kind>
nb::object bind_family_record(nb::handle scope, const MetricFamily& family) {
  return config::py::bind_named_value<Kind>(scope, family.record, family.public_module, family.record_doc,
                                            family.value_annotation);
}

/// Creates the family's record, registries and operations in `module`. Built-ins are
/// declared afterwards with `declare_builtin`, then `finish_family` stores the count.
void install_family(nb::module_& module, const MetricFamily& family);

/// Declares a built-in: the family's dispatch wrapper `dispatch` around `body`, inside the
/// family's declaration; the record wrapper is registered and set as the module's `body` name.
nb::object declare_builtin(nb::module_& module, const MetricFamily& family, nb::handle dispatch, nb::handle body);

/// Defines the family's `with_handler(metric_name)`, the decorator of the families that
/// dispatch on the named argument `dataset` alone (see `dataset_handler`).
void install_dataset_dispatch(nb::module_& module);

/// Stores the registry's length under the family's count key.
void finish_family(nb::module_& module, const MetricFamily& family);

/// The family's registry list as its public module holds it now.
nb::object family_attribute(const MetricFamily& family, const char* name);

/// Registers `handler` through the family's registrar `proxy` (for example
/// "proxy_accuracy_metric") of the native family module, under the metric name and exactly
/// the class `atype`; returns what the registrar returns, the handler itself.
nb::object register_through_proxy(const char* module, const char* proxy, const char* metric_name, nb::handle atype,
                                  nb::handle handler);

}  // namespace pellar::core::metrics::py
