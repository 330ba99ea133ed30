"""The concept drift pipeline and its steps."""

from pellar_navlet._native.core.pipelines.identify_concept_drift_pipeline import (
    CalculateConceptDriftMetricsStep,
    IdentifyConceptDriftPipeline,
    REGISTERED_DRIFT_MEASURES,
    TestConceptDriftMeasureIssue,
)

__all__ = [
    "TestConceptDriftMeasureIssue",
    "CalculateConceptDriftMetricsStep",
    "IdentifyConceptDriftPipeline",
    "REGISTERED_DRIFT_MEASURES",
]
