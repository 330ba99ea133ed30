"""The concept drift pipeline."""

from pellar_navlet._native.core.pipelines.identify_concept_drift_pipeline import IdentifyConceptDriftPipeline

__all__ = ["IdentifyConceptDriftPipeline"]
