"""The resampling repair pipeline."""

from pellar_navlet._native.core.pipelines.repair_pipeline import RepairResamplePipeline

__all__ = ["RepairResamplePipeline"]
