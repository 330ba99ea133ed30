/*
 * Keeps one Python module and works on two dicts found among its attributes: one maps a type to
 * its histogram handler, the other a calculation name to a dict of handlers by type. Accessors
 * read the attribute afresh at each call, so a table rebound in the module is seen by the next
 * call. P-value queries take a separate path, through one process-wide function pointer.
 */
#include "core/calculation_handlers/py/handler_registries.hpp"

#include "common/py/held_objects.hpp"

namespace pellar::core::calculation_handlers::py {
namespace {

constexpr const char* kRegistryModuleKey = "calculation_handlers.module";

nb::object registry_module() { return common::py::held_object(kRegistryModuleKey); }

nb::dict generic_handlers() { return nb::borrow<nb::dict>(registry_module().attr("GENERIC_CALCULATION_HANDLERS")); }

}  // namespace

nb::dict registered_histogram_handlers() {
  return nb::borrow<nb::dict>(registry_module().attr("HISTOGRAM_CALCULATION_HANDLERS"));
}

void keep_registry_module(nb::handle module) { common::py::hold_object(kRegistryModuleKey, module); }

nb::object default_histogram_handler_object() { return registry_module().attr("default_histogram_handler"); }

void register_histogram_handler(nb::handle atype, nb::handle handler) {
  registered_histogram_handlers()[atype] = handler;
}

nb::object proxy_calculation_for_type(const std::string& calculation_name, nb::handle atype) {
  nb::object type = nb::borrow(atype);
  // The closure holds its own copy of the name and a reference to the type, so it can be called
  // long after this function returns. It hands the handler back, which lets it serve as a
  // decorator.
  return nb::cpp_function(
      [calculation_name, type](nb::object handler) {
        nb::dict handlers = generic_handlers();
        nb::str name(calculation_name.c_str(), calculation_name.size());
        // The first registration under a name creates its inner dict; a later one for the same
        // name and type replaces the handler.
        if (!handlers.contains(name)) handlers[name] = nb::dict();
        handlers[name][type] = handler;
        return handler;
      },
      nb::arg("handler"), nb::name("wrapped_register"));
}

nb::object get_histogram_calculator(nb::handle atype) {
  nb::dict handlers = registered_histogram_handlers();
  if (handlers.contains(atype)) return handlers[atype];
  return registry_module().attr("default_histogram_handler");
}

nb::object get_calculation_handler(const std::string& calculation_name, nb::handle atype) {
  nb::dict handlers = generic_handlers();
  nb::str name(calculation_name.c_str(), calculation_name.size());
  if (!handlers.contains(name)) return nb::none();
  nb::object per_type = handlers[name];
  // Only the exact type is looked up, without trying its base classes, and an entry that is no
  // dict also gives None.
  if (!nb::isinstance<nb::dict>(per_type) || !nb::borrow<nb::dict>(per_type).contains(atype)) return nb::none();
  return per_type[atype];
}

namespace {

KeptPValueReader g_kept_p_value = nullptr;

}  // namespace

void set_kept_p_value_reader(KeptPValueReader reader) { g_kept_p_value = reader; }

std::optional<double> kept_p_value(nb::handle handler, nb::handle first, nb::handle second) {
  // Having no reader looks the same to the caller as a reader that has no value.
  if (g_kept_p_value == nullptr) return std::nullopt;
  return g_kept_p_value(handler, first, second);
}

}  // namespace pellar::core::calculation_handlers::py
