"""Schema migrations of the engine database."""

from pellar_navlet._native.engine.db.migrate import (
    Migration,
    MigrationVersionError,
    get_available_migrations,
    migrate,
)

__all__ = ["Migration", "MigrationVersionError", "get_available_migrations", "migrate"]
