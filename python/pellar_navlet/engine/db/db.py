"""The engine database's URL, engine and per-thread sessions."""

from pellar_navlet._native.engine.db.db import (
    SQLITE_DB_PATH,
    USER_DATA_DIR,
    DatabaseError,
    Engine,
    ScopedSession,
    Session,
    _generate_shortuuid,
    _use_dsn,
    close_session,
    get_dsn,
    get_engine,
    get_scoped_session,
    get_session,
)

__all__ = [
    "SQLITE_DB_PATH",
    "USER_DATA_DIR",
    "DatabaseError",
    "Engine",
    "ScopedSession",
    "Session",
    "close_session",
    "get_dsn",
    "get_engine",
    "get_scoped_session",
    "get_session",
]
