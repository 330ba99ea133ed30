"""The accuracy metric scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.accuracy_scans import AccuracyMetricScan

__all__ = ["AccuracyMetricScan"]
