"""The library database's URL, engine and per-thread sessions.

The URL is fixed when this module is first imported, so that a `.env` file loaded
before then counts."""

from pellar_navlet._native.core.db.models.session import (
    MultipleResultsFound,
    NoResultFound,
    Query,
    ScopedSession,
    Session,
    _capture_dsn,
    _generate_shortuuid,
    _use_dsn,
    close_session,
    get_dsn,
    get_engine,
    get_session,
    get_session_factory,
    on_connect,
)

USER_DATA_DIR, SQLITE_DB_PATH = _capture_dsn()

__all__ = [
    "SQLITE_DB_PATH",
    "USER_DATA_DIR",
    "MultipleResultsFound",
    "NoResultFound",
    "Query",
    "ScopedSession",
    "Session",
    "close_session",
    "get_dsn",
    "get_engine",
    "get_session",
    "get_session_factory",
    "on_connect",
]
