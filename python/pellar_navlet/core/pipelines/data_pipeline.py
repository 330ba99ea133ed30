"""The baseline data pipeline of the bias analyses."""

from pellar_navlet._native.core.pipelines.data_pipeline import DataPipeline

__all__ = ["DataPipeline"]
