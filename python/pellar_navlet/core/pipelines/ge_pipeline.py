"""The expectations pipeline."""

from pellar_navlet._native.core.pipelines.ge_pipeline import GEPipeline

__all__ = ["GEPipeline"]
