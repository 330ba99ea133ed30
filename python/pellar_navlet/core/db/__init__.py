"""The library's own SQLite database: its records, sessions, migrations and JSON columns.

Loading the package binds every database handler to its event, so that the library's
projects, snapshots, datasets and scans reach the database with no further wiring."""

from pellar_navlet.core.db import handlers as _handlers

_handlers.register_db_handlers()

__all__: list[str] = []
