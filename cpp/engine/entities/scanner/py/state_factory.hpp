#pragma once

#include "common/py/nb.hpp"
#include "engine/entities/scanner/py/record_fields.hpp"

namespace pellar::engine::entities::scanner::py {

// The two factories that choose a state kind by the type of a user object. Each is a
// class that is never instantiated; its class-level `registry` (type -> state kind, in
// order of first registration) is filled while the scanner package loads and then only
// read, also from the tracer's hooks, without a lock.
class DataStateFactory {};
class AgentStateFactory {};

// What differs between the twins.
struct FactorySpec {
  const char* missing_prefix;  // "Datastate for " / "Agent state for "
  const char* logger_name;
};

inline constexpr FactorySpec kDataStateFactory{"Datastate for ",
                                               "pellar_navlet.engine.entities.scanner.datastate_factory"};
inline constexpr FactorySpec kAgentStateFactory{"Agent state for ",
                                                "pellar_navlet.engine.entities.scanner.agentstate_factory"};

/// A new list of the registry's types, in registry order.
nb::list registered_types(nb::handle factory);
/// Records `atype` against `kind` (a warning when `atype` is present already); answers `kind`.
nb::object register_kind(nb::handle factory, const FactorySpec& spec, nb::handle atype, nb::handle kind);
/// Whether `value` is an instance of a registered type.
bool in_registry(nb::handle factory, nb::handle value);
/// A new state of the kind of the first registered type that `value` is an instance of,
/// built with every given field; None (and a warning) when no type matches.
nb::object create_state_for(nb::handle factory, const FactorySpec& spec, nb::handle fields);
nb::object create_state_for(nb::handle factory, const FactorySpec& spec, const FieldSource& fields);

/// The native entry points of the two factories (for the tracer).
nb::object create_datastate(nb::handle fields);
nb::object create_datastate(const FieldSource& fields);
nb::object create_agentstate(nb::handle fields);

}  // namespace pellar::engine::entities::scanner::py
