"""The time-series metric pipeline."""

from pellar_navlet._native.core.pipelines.identify_timeseries_pipeline import (
    CalculateTimeseriesMetrics,
    TestMetricIssue,
    TimeseriesPipeline,
)

__all__ = ["CalculateTimeseriesMetrics", "TestMetricIssue", "TimeseriesPipeline"]
