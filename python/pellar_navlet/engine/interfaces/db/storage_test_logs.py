"""The contract of a test-log store: `store` keeps finished test results, `get` answers the stored rows."""

from pellar_navlet._native.engine.interfaces.db.storage_test_logs import StorageTestLogs

__all__ = ["StorageTestLogs"]
