"""The missing-data scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.missing_data_scans import MissingDataScan

__all__ = ["MissingDataScan"]
