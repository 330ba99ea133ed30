"""The distribution-change metric scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.distribution_change_snapshot import (
    DistributionChangeMetricScan,
)

__all__ = ["DistributionChangeMetricScan"]
