"""The bias metric scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.bias_metrics_scans import BiasMetricScan

__all__ = ["BiasMetricScan"]
