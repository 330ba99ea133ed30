"""The result record of every scan's execute."""

from pellar_navlet._native.core.snapshots.snapshot_scans.scan_results import ScanResult

__all__ = ["ScanResult"]
