"""The test-log storage contract."""

from pellar_navlet.engine.interfaces.db.storage_test_logs import StorageTestLogs

__all__ = ["StorageTestLogs"]
