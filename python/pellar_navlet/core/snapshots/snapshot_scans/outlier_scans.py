"""The z-score outlier scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.outlier_scans import (
    OutlierScan,
    calculate_outliers_per_feature,
)

__all__ = ["OutlierScan", "calculate_outliers_per_feature"]
