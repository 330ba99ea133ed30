"""The test-log storage contract."""

from pellar_navlet._native.engine.interfaces.db import StorageTestLogs

__all__ = ["StorageTestLogs"]
