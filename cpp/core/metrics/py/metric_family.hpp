#pragma once

#include "common/py/nb.hpp"
#include "core/config/py/named_value.hpp"
#include "core/metrics/metric_families.hpp"

namespace pellar::core::metrics::py {

// The pattern every metric family follows, written once: a frozen (name, value) record,
// the registry list of metric callables, the handler registry (calculation name -> exact
// type -> handler), the declaration, registration, handler registration and lookup, the
// reset to the count taken after the built-ins, and the family's dispatch wrapper.
// Registries live in the family module's namespace and are read there on every call, so
// that the lists and dicts users append to, reset and patch are the ones the family uses.

struct MetricFamily {
  const MetricFamilyNames& names;                                                  // see `metric_family_names`
  nb::handle value_annotation;                                                     // the record's `value` annotation
  nb::object (*bind_record)(nb::handle scope, const struct MetricFamily& family);  // binds the record class
};

/// The native module of the family named `module` (its `MetricFamilyNames::module`), held when
/// the family was installed in it.
nb::object family_module(const char* module);
nb::object family_module(MetricFamilyId family);

/// Binds the family's record class, one native record kind per family.
template <config::py::NamedValueKind Kind>
nb::object bind_family_record(nb::handle scope, const MetricFamily& family) {
  return config::py::bind_named_value<Kind>(scope, family.names.record.c_str(), family.names.public_module.c_str(),
                                            family.names.record_doc.c_str(), family.value_annotation);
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

/// The family's attribute `name` as its public module holds it now (users and tests may
/// rebind it there), else as its native module does.
nb::object family_attribute(const MetricFamilyNames& family, const char* name);

/// Registers `handler` through the family's registrar `proxy` (for example
/// "proxy_accuracy_metric") of the native family module, under the metric name and exactly
/// the class `atype`; returns what the registrar returns, the handler itself.
nb::object register_through_proxy(const char* module, const char* proxy, const char* metric_name, nb::handle atype,
                                  nb::handle handler);

}  // namespace pellar::core::metrics::py
