"""The feature and target drift pipelines and their steps."""

from pellar_navlet._native.core.pipelines.identify_drift_pipeline import (
    CalculateDriftMetricsStep,
    CalculateTargetDriftMetricsStep,
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftPipeline,
    REGISTERED_DRIFT_MEASURES,
    TestDriftMeasureIssue,
    TestTargetDriftMeasureIssue,
)

__all__ = [
    "TestDriftMeasureIssue",
    "TestTargetDriftMeasureIssue",
    "CalculateDriftMetricsStep",
    "CalculateTargetDriftMetricsStep",
    "IdentifyFeatureDriftPipeline",
    "IdentifyTargetDriftPipeline",
    "REGISTERED_DRIFT_MEASURES",
]
