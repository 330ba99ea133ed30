"""The duplicate-row scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.duplicate_row_scans import DatasetDuplicateRowScan

__all__ = ["DatasetDuplicateRowScan"]
