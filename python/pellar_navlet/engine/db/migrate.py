"""Schema migrations of the engine database."""

from pellar_navlet._native.engine.db.migrate import (
    Migration,
    MigrationVersionError,
    apply_migrations_in_folder,
    execute_sql_file,
    get_applied_migrations,
    get_available_migrations,
    migrate,
)

__all__ = [
    "Migration",
    "MigrationVersionError",
    "apply_migrations_in_folder",
    "execute_sql_file",
    "get_applied_migrations",
    "get_available_migrations",
    "migrate",
]
