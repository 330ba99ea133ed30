"""The kinds of stored scans."""

from pellar_navlet._native.core.snapshots.types import SnapshotScanType

__all__ = ["SnapshotScanType"]
