"""The user's login: the login record and its encrypted session file, the loopback login server and flow."""

from pellar_navlet._native.authenticate import (
    STORE,
    AuthData,
    AuthenticationThread,
    InvalidToken,
    PellarAuthRequestHandler,
    PellarAuthServer,
    ValidationError,
    authenticate,
    get_current_user,
    logger,
    logout,
)

__all__ = [
    "STORE",
    "AuthData",
    "AuthenticationThread",
    "InvalidToken",
    "PellarAuthRequestHandler",
    "PellarAuthServer",
    "ValidationError",
    "authenticate",
    "get_current_user",
    "logger",
    "logout",
]
