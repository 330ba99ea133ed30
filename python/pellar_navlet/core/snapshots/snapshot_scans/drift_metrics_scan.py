"""The feature and target drift scans, with their measure computation and thresholds."""

from pellar_navlet._native.core.snapshots.snapshot_scans.drift_metrics_scan import (
    DriftMetricScan,
    TargetDriftMetricScan,
    calculate_drift_measures,
    calculate_target_drift_measures,
    calculate_threshold_from_value,
    create_issue_aggregate_dict,
)

__all__ = [
    "DriftMetricScan",
    "TargetDriftMetricScan",
    "calculate_drift_measures",
    "calculate_target_drift_measures",
    "calculate_threshold_from_value",
    "create_issue_aggregate_dict",
]
