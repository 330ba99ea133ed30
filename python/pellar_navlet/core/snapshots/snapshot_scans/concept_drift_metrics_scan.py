"""The concept drift scan, with its measure computation and thresholds."""

from pellar_navlet._native.core.snapshots.snapshot_scans.concept_drift_metrics_scan import (
    ConceptDriftMetricScan,
    calculate_concept_drift_measures,
    calculate_threshold_from_value,
    create_issue_aggregate_dict,
)

__all__ = [
    "ConceptDriftMetricScan",
    "calculate_concept_drift_measures",
    "calculate_threshold_from_value",
    "create_issue_aggregate_dict",
]
