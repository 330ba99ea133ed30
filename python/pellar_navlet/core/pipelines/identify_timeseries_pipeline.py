"""The time-series metric pipeline."""

from pellar_navlet._native.core.pipelines.identify_timeseries_pipeline import TimeseriesPipeline

__all__ = ["TimeseriesPipeline"]
