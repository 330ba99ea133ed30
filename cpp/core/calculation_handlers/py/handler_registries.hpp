#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::calculation_handlers::py {

// The registries through which a data backend supplies its own calculations and
// histograms. Both tables are Python dicts in the namespace of the module
// `pellar_navlet.core.calculation_handlers`, keyed by exact classes, touched with the GIL held.

/// Keeps the module the binder filled: its tables, and its `default_histogram_handler`.
void keep_registry_module(nb::handle module);

/// The bound `default_histogram_handler`, which `get_histogram_calculator` answers when no
/// handler is registered for a type.
nb::object default_histogram_handler_object();

/// The histogram handlers registered so far, by type (the table itself).
nb::dict registered_histogram_handlers();

/// `register_histogram_handler(atype, handler)`.
void register_histogram_handler(nb::handle atype, nb::handle handler);

/// `proxy_calculation_for_type(calculation_name, atype)`: the registration function
/// `wrapped_register(handler) -> handler`.
nb::object proxy_calculation_for_type(const std::string& calculation_name, nb::handle atype);

/// `get_histogram_calculator(atype)`: the registered handler, else `default_histogram_handler`.
nb::object get_histogram_calculator(nb::handle atype);

/// `get_calculation_handler(calculation_name, atype)`: the registered handler or None.
nb::object get_calculation_handler(const std::string& calculation_name, nb::handle atype);

/// A data backend's p-value of a two-sample test that its own handler `handler` would answer for
/// (`first`, `second`), where the backend computed it ahead without the test's statistic; none
/// otherwise. A measure that reads only the p-value asks it before calling the handler, which
/// answers the statistic as well.
using KeptPValueReader = std::optional<double> (*)(nb::handle handler, nb::handle first, nb::handle second);

/// Installs the backend's reader (one; a later one replaces it).
void set_kept_p_value_reader(KeptPValueReader reader);

/// The installed reader's answer, or none.
std::optional<double> kept_p_value(nb::handle handler, nb::handle first, nb::handle second);

}  // namespace pellar::core::calculation_handlers::py
