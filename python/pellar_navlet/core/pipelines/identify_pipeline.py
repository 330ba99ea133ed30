"""The bias-source and leakage identification pipelines."""

from pellar_navlet._native.core.pipelines.identify_pipeline import (
    IdentifyBiasSources,
    IdentifyDemographicLeakagePipeline,
    IdentifyLeakagePipeline,
    IdentifyTargetLeakagePipeline,
)

__all__ = ["IdentifyBiasSources", "IdentifyDemographicLeakagePipeline", "IdentifyLeakagePipeline", "IdentifyTargetLeakagePipeline"]
