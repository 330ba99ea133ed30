"""The categorical-data metric scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.categorical_data_metrics_scan import (
    CategoricalDataMetricsScan,
)

__all__ = ["CategoricalDataMetricsScan"]
