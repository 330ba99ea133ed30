"""The library's own SQLite database: its records, sessions, migrations and JSON columns."""

__all__: list[str] = []
