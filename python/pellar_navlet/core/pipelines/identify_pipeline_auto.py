"""The automatic bias-source and feature-leak pipelines."""

from pellar_navlet._native.core.pipelines.identify_pipeline_auto import (
    IdentifyBiasSourcesAuto,
    IdentifyFeatureLeakPipelineAuto,
)

__all__ = ["IdentifyBiasSourcesAuto", "IdentifyFeatureLeakPipelineAuto"]
