"""The daemon's request handlers."""

from pellar_navlet._native.engine.daemons.request_handlers.handlers import (
    AwaitUserLogin,
    handle_authenticate,
    handle_get_authentication_status,
    handle_logout,
    handle_scan,
    handle_support_info,
)

__all__ = [
    "AwaitUserLogin",
    "handle_authenticate",
    "handle_get_authentication_status",
    "handle_logout",
    "handle_scan",
    "handle_support_info",
]
