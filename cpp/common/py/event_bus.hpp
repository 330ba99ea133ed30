#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The library's in-process event bus (module core.db.events). Library objects raise an
// `Events` member with positional arguments; the handlers registered for that member run
// in registration order on the raising thread, then the global handlers with the member
// first. A Python handler is held weakly and drops out when it is destroyed; a native
// function (the database handlers) cannot be referenced weakly and is held strongly.

/// The registries: one instance lives as the `_bus` attribute of the events module.
class EventBus {
 public:
  nb::dict handlers;         // Events member -> list of entries (weakref.ref or the callable)
  nb::list global_handlers;  // owned

  void handle_event(nb::handle event, nb::args args);
  void register_handler(nb::handle event_type, nb::handle handler);
  void add_global_handler(nb::handle handler);
  bool remove_global_handler(nb::handle handler);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::list entries_of(nb::handle event);
};

/// The Events enumeration (plain enum.Enum with text values) for the module `module`.
nb::object make_events_enum(const char* module);

/// Holds the process's bus (the events module's `_bus`) for `raise_event`.
void hold_event_bus(nb::handle bus);

/// Registers `handler` for `member` (an attribute name of Events) on the process's bus.
void register_event_handler(const char* member, nb::handle handler);

/// Raises `member` (an attribute name of Events) with `args` on the process's bus.
void raise_event(const char* member, nb::args args);
void raise_event(const char* member, nb::handle arg);

}  // namespace pellar::common::py
