/*
 * Fills a Python module with the registries and functions of one metric family. `install_family`
 * has to come first, then the built-ins through `declare_builtin`, then `finish_family`, whose
 * count marks where the built-ins end for the reset. The bound functions find their registries by
 * name through `family_attribute` on each call rather than keeping references, so a rebound list
 * or dict takes effect at once.
 */
#include "core/metrics/py/metric_family.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// Compares by identity, not with `==`, so two distinct callables that compare equal are both
// listed. Returning the function lets callers serve as decorators.
nb::object append_unless_listed(nb::handle registry, nb::object function) {
  for (nb::handle entry : registry) {
    if (entry.is(function)) return function;
  }
  registry.attr("append")(function);
  return function;
}

std::string family_key(const char* module) { return std::string("metrics.family:") + module; }

}  // namespace

nb::object family_module(const char* module) { return common::py::held_object(family_key(module)); }

nb::object family_module(MetricFamilyId family) { return family_module(metric_family_names(family).module.c_str()); }

nb::object family_attribute(const MetricFamilyNames& family, const char* name) {
  // The public module's binding wins, so that a registry patched there is the one used.
  nb::handle modules = common::py::cached_module("sys").attr("modules");
  // The public module is only looked up among those already loaded, never imported here. While it
  // is absent, or does not yet have the name, the native module answers.
  PyObject* loaded = PyDict_GetItemString(modules.ptr(), family.public_module.c_str());
  if (loaded != nullptr && PyObject_HasAttrString(loaded, name)) return nb::borrow(loaded).attr(name);
  return family_module(family.module.c_str()).attr(name);
}

void install_family(nb::module_& module, const MetricFamily& family) {
  // The bound functions keep this pointer after the call returns, so `family` must outlive the
  // module's functions; a temporary would leave them dangling.
  const MetricFamily* spec = &family;
  // `family_attribute` falls back on this held module, so it must be held before a bound function
  // needs that fallback.
  common::py::hold_object(family_key(family.names.module.c_str()), module);
  module.attr(family.names.registry.c_str()) = nb::list();
  module.attr(family.names.handler_registry.c_str()) = nb::dict();

  if (!family.names.record.empty()) family.bind_record(module, family);

  module.def(
      family.names.proxy.c_str(),
      [spec](nb::str calculation_name, nb::object atype) {
        // Registration takes two calls: the first fixes the name and type, the second receives the
        // handler and returns it unchanged, as a decorator should.
        return nb::cpp_function(
            [spec, calculation_name, atype](nb::object handler) {
              nb::object handlers = family_attribute(spec->names, spec->names.handler_registry.c_str());
              // The inner dict is made on the first handler for a name. Registering the same name
              // and type again replaces the earlier handler.
              if (!common::py::sequence_contains(handlers, calculation_name)) handlers[calculation_name] = nb::dict();
              handlers[calculation_name][atype] = handler;
              return handler;
            },
            nb::arg("handler"), nb::name("wrapped_register"));
      },
      "calculation_name"_a, "atype"_a,
      "A decorator that registers a handler of the named metric for exactly this data type and returns it.");
  module.def(
      "get_proxy_metric_handler",
      [spec](nb::handle calculation_name, nb::handle atype) -> nb::object {
        nb::object handlers = family_attribute(spec->names, spec->names.handler_registry.c_str());
        // A null result means either a missing key or a failed lookup, such as an unhashable key;
        // only the latter leaves an exception. The inner lookup goes by the type object itself, so
        // a subclass of a registered type gets None.
        PyObject* per_type = PyDict_GetItemWithError(handlers.ptr(), calculation_name.ptr());
        if (per_type == nullptr) {
          if (PyErr_Occurred()) throw nb::python_error();
          return nb::none();
        }
        PyObject* handler = PyDict_GetItemWithError(per_type, atype.ptr());
        if (handler == nullptr) {
          if (PyErr_Occurred()) throw nb::python_error();
          return nb::none();
        }
        return nb::borrow(handler);
      },
      "calculation_name"_a, "atype"_a.none(),
      "The handler registered for the named metric and exactly this data type, or None.");
  module.def(
      family.names.register_name.c_str(),
      [spec](nb::object f) {
        return append_unless_listed(family_attribute(spec->names, spec->names.registry.c_str()), f);
      },
      nb::arg(family.names.declare.empty() ? "custom_metric_callable" : "f"),
      "Appends a metric to the family's registry unless that very callable is there; returns it.");
  // Pops in place, so other holders of the list see the change. With 5 built-ins and 7 entries,
  // the last two go. It works by position alone and relies on the built-ins standing first.
  module.def(
      family.names.reset.c_str(),
      [spec]() {
        nb::object registry = family_attribute(spec->names, spec->names.registry.c_str());
        const Py_ssize_t count =
            nb::cast<Py_ssize_t>(family_attribute(spec->names, "__final_metric_counts")[spec->names.count_key.c_str()]);
        while (nb::len(registry) > static_cast<std::size_t>(count < 0 ? 0 : count)) registry.attr("pop")();
      },
      "Removes the metrics declared after the family loaded, the last first; handlers stay.");
  if (family.names.declare.empty()) return;  // registration alone declares
  module.def(
      family.names.declare.c_str(),
      [spec](nb::object custom_metric_callable) {
        // Each declaration makes a new wrapper, and the registry compares identities, so declaring
        // one function twice lists two entries.
        nb::object wrapper =
            record_wrapper(custom_metric_callable, family_attribute(spec->names, spec->names.record.c_str()));
        return append_unless_listed(family_attribute(spec->names, spec->names.registry.c_str()), wrapper);
      },
      "custom_metric_callable"_a,
      "Declares a function as a metric of the family: registers and returns a wrapper whose calls give the "
      "family's record named after the function.");
}

// The record wrapper lies outside the dispatch wrapper, so a value from a type-specific handler is
// put in a record just like one from the body. The family must have a `declare` name.
nb::object declare_builtin(nb::module_& module, const MetricFamily& family, nb::handle dispatch, nb::handle body) {
  nb::object wrapper = module.attr(family.names.declare.c_str())(dispatch(body));
  module.attr(nb::getattr(body, "__name__")) = wrapper;
  return wrapper;
}

void install_dataset_dispatch(nb::module_& module) {
  // Taken once, so `install_family` must have defined it already. Rebinding the module's name
  // later does not change this lookup, though the handler registry behind it is still read on each
  // call.
  nb::object lookup = module.attr("get_proxy_metric_handler");
  module.def(
      "with_handler", [lookup](nb::object metric_name) { return dataset_handler(lookup, std::move(metric_name)); },
      "metric_name"_a,
      "A decorator that hands a call to the handler registered for the metric name and the exact type of the named "
      "argument dataset (named arguments only), else runs the body.");
}

// Run it after the last built-in: one declared later would lie beyond the stored count and be
// removed by a reset.
void finish_family(nb::module_& module, const MetricFamily& family) {
  nb::dict counts;
  nb::object registry = module.attr(family.names.registry.c_str());
  counts[family.names.count_key.c_str()] = nb::len(registry);
  module.attr("__final_metric_counts") = counts;
}

nb::object register_through_proxy(const char* module, const char* proxy, const char* metric_name, nb::handle atype,
                                  nb::handle handler) {
  nb::object registrar = family_module(module).attr(proxy)("calculation_name"_a = metric_name, "atype"_a = atype);
  return registrar(handler);
}

}  // namespace pellar::core::metrics::py
