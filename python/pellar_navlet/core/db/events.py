"""The library's in-process event bus: library objects raise events, handlers store them."""

from pellar_navlet._native.core.db.events import (
    EVENT_HANDLERS,
    GLOBAL_HANDLERS,
    Events,
    add_global_handler,
    handle_event,
    register_handler,
    remove_global_handler,
)

__all__ = [
    "EVENT_HANDLERS",
    "GLOBAL_HANDLERS",
    "Events",
    "add_global_handler",
    "handle_event",
    "register_handler",
    "remove_global_handler",
]
