/*
 * Keeps a list of handlers per event and calls them synchronously when the event is raised. The
 * free functions find the bus and the enumeration by key among the held objects, so
 * `hold_event_bus` and `make_events_enum` must have run before `register_event_handler` or
 * `raise_event`; otherwise the lookup throws. Entries are weak references where the handler allows
 * it, and they are resolved again at each use.
 */
#include "common/py/event_bus.hpp"

#include <utility>

#include "common/py/import_cache.hpp"
#include "common/py/held_objects.hpp"

using namespace nanobind::literals;

namespace pellar::common::py {
namespace {

constexpr const char* kEventsKey = "db.Events";
constexpr const char* kBusKey = "db.event_bus";

struct EventKind {
  const char* name;
  const char* value;
};

constexpr EventKind kEvents[] = {
    {"PROJECT_CREATED", "project-created"},
    {"PROJECT_UPDATED", "project-updated"},
    {"PROJECT_KPIS_UPDATED", "project-kpis-updated"},
    {"DB_RECORD_CREATED", "db-record-created"},
    {"VALIDATE_PERMISSIONS_TO_RUN_PIPELINE", "validate-permissions-to-run-pipeline"},
    {"SNAPSHOT_CREATED", "snapshot-created"},
    {"SCAN_STARTED", "scan-started"},
    {"SCAN_FINISHED", "scan-finished"},
    {"SCAN_EXECUTION_FINISHED", "scan-execution-finished"},
    {"SUMMARY_CREATED", "summary-created"},
    {"DATA_PROFILE_CREATED", "data-profile-created"},
    {"DATASET_CREATED", "dataset-created"},
    {"_TEST", "test-event"},
    {"_TEST2", "test-event-2"},
};

bool is_weakref(nb::handle entry) { return PyWeakref_CheckRef(entry.ptr()) != 0; }

// The callable behind an entry, or None when a weakly held handler has died.
nb::object target_of(nb::handle entry) {
  if (!is_weakref(entry)) return nb::borrow(entry);
  return entry();
}

}  // namespace

// Stores a new list on first use and returns the stored list itself, so an append by the caller
// changes the registry.
nb::list EventBus::entries_of(nb::handle event) {
  if (!handlers.contains(event)) handlers[event] = nb::list();
  return nb::borrow<nb::list>(handlers[event]);
}

void EventBus::handle_event(nb::handle event, nb::args args) {
  // A copy of each list: handlers may raise nested events and register new handlers.
  nb::list live = entries_of(event);
  nb::list entries;
  bool dead = false;
  for (nb::handle entry : live) {
    if (target_of(entry).is_none())
      dead = true;
    else
      entries.append(entry);
  }
  if (dead) handlers[event] = nb::list(entries);  // destroyed handlers drop out silently
  for (nb::handle entry : entries) {
    // Resolved a second time because an earlier handler may have dropped the last reference to a
    // later one; `handler` then keeps the target alive during its call. An exception from it ends
    // the whole raise, so the remaining handlers and the global ones do not run.
    nb::object handler = target_of(entry);
    if (!handler.is_none()) handler(*args);
  }
  // Copied as well, so a global handler can add or remove global handlers without disturbing this
  // loop.
  nb::list globals = nb::list(global_handlers);
  for (nb::handle handler : globals) handler(event, *args);
}

void EventBus::register_handler(nb::handle event_type, nb::handle handler) {
  nb::list entries = entries_of(event_type);
  for (nb::handle entry : entries) {
    // Compared by identity, so registering the same live object twice for one event leaves a
    // single entry.
    if (target_of(entry).is(handler)) return;
  }
  nb::object stored = nb::steal(PyWeakref_NewRef(handler.ptr(), nullptr));
  if (!stored.is_valid()) {
    PyErr_Clear();  // a native function takes no weak reference: held for the process
    stored = nb::borrow(handler);
  }
  entries.append(stored);
}

void EventBus::add_global_handler(nb::handle handler) {
  if (!common::py::sequence_contains(global_handlers, handler)) global_handlers.append(handler);
}

bool EventBus::remove_global_handler(nb::handle handler) {
  if (!common::py::sequence_contains(global_handlers, handler)) return false;
  global_handlers.attr("remove")(handler);
  return true;
}

int EventBus::traverse(visitproc visit, void* arg) const {
  Py_VISIT(handlers.ptr());
  Py_VISIT(global_handlers.ptr());
  return 0;
}

// Empties the containers but keeps them in place, so the bus still has usable registries after the
// collector has broken a cycle.
void EventBus::clear() {
  handlers.clear();
  global_handlers.clear();
}

nb::object make_events_enum(const char* module) {
  nb::list members;
  for (const EventKind& kind : kEvents) members.append(nb::make_tuple(kind.name, kind.value));
  nb::object enum_module = common::py::cached_module("enum");
  // The module name is passed explicitly because Enum would otherwise derive it from the calling
  // frame, and pickling a member relies on that name.
  nb::object events = enum_module.attr("Enum")("Events", members, "module"_a = module);
  common::py::hold_object(kEventsKey, events);
  return events;
}

void hold_event_bus(nb::handle bus) { common::py::hold_object(kBusKey, bus); }

void register_event_handler(const char* member, nb::handle handler) {
  EventBus& bus = nb::cast<EventBus&>(common::py::held_object(kBusKey));
  bus.register_handler(common::py::held_object(kEventsKey).attr(member), handler);
}

void raise_event(const char* member, nb::args args) {
  EventBus& bus = nb::cast<EventBus&>(common::py::held_object(kBusKey));
  bus.handle_event(common::py::held_object(kEventsKey).attr(member), std::move(args));
}

void raise_event(const char* member, nb::handle arg) { raise_event(member, nb::borrow<nb::args>(nb::make_tuple(arg))); }

}  // namespace pellar::common::py
