"""The daemon's request handlers."""

from pellar_navlet.engine.daemons.request_handlers.handlers import (
    handle_authenticate,
    handle_get_authentication_status,
    handle_logout,
    handle_support_info,
)

__all__ = [
    "handle_authenticate",
    "handle_get_authentication_status",
    "handle_logout",
    "handle_support_info",
]
