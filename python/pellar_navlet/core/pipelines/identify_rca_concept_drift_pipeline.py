"""The root-cause pipeline of concept drift."""

from pellar_navlet._native.core.pipelines.identify_rca_concept_drift_pipeline import (
    IdentifyConceptDriftIssuesRCA,
    RCAConceptDriftSegmentsStep,
)

__all__ = ["IdentifyConceptDriftIssuesRCA", "RCAConceptDriftSegmentsStep"]
