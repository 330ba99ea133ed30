"""The root-cause pipelines of feature and target drift."""

from pellar_navlet._native.core.pipelines.identify_rca_drift_pipeline import (
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
    RCAFeatureDriftSegmentsStep,
    RCATargetDriftSegmentsStep,
    calculate_breakpoints,
)

__all__ = [
    "IdentifyFeatureDriftIssuesRCA",
    "IdentifyTargetDriftIssuesRCA",
    "RCAFeatureDriftSegmentsStep",
    "RCATargetDriftSegmentsStep",
    "calculate_breakpoints",
]
