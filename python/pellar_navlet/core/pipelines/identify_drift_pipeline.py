"""The feature and target drift pipelines."""

from pellar_navlet._native.core.pipelines.identify_drift_pipeline import (
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftPipeline,
)

__all__ = ["IdentifyFeatureDriftPipeline", "IdentifyTargetDriftPipeline"]
