"""The dashboard client: login, activity upload and daemon error upload over HTTPS."""

from pellar_navlet._native.engine.client.http_client import (
    HTTP_OK,
    SUCCESSFUL_RESPONSE_CODES,
    TIMEOUT,
    HTTPError,
    Response,
    login_to_dashboard,
    send_error_to_dashboard,
    send_user_telemetry_to_dashboard,
)

__all__ = [
    "HTTP_OK",
    "SUCCESSFUL_RESPONSE_CODES",
    "TIMEOUT",
    "HTTPError",
    "Response",
    "login_to_dashboard",
    "send_error_to_dashboard",
    "send_user_telemetry_to_dashboard",
]
