"""The target and demographic leakage scans."""

from pellar_navlet._native.core.snapshots.snapshot_scans.leakage_scans import (
    AbstractSnapshotLeakageScan,
    DemographicLeakageScan,
    TargetLeakageScan,
    calculate_feature_protected_correlation_measures,
    calculate_feature_target_correlation_measures,
)

__all__ = [
    "AbstractSnapshotLeakageScan",
    "DemographicLeakageScan",
    "TargetLeakageScan",
    "calculate_feature_protected_correlation_measures",
    "calculate_feature_target_correlation_measures",
]
