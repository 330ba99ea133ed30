"""The engine's own SQLite database: callers import from its modules `db` and `models`."""

__all__: list[str] = []
