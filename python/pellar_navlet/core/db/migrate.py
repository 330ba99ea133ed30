"""Schema migrations of the library database."""

from pellar_navlet._native.core.db.migrate import (
    Migration,
    apply_migrations_in_folder,
    execute_sql_file,
    get_applied_migrations,
    get_available_migrations,
    migrate,
)

__all__ = [
    "Migration",
    "apply_migrations_in_folder",
    "execute_sql_file",
    "get_applied_migrations",
    "get_available_migrations",
    "migrate",
]
