"""The test-log store over the engine database."""

from pellar_navlet._native.engine.implementations.db import SQLiteStorageTestLogs

__all__ = ["SQLiteStorageTestLogs"]
