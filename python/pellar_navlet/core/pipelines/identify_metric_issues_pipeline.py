"""The accuracy and bias metric-scan pipelines."""

from pellar_navlet._native.core.pipelines.identify_metric_issues_pipeline import (
    AccuracyMetricsScanPipeline,
    BiasMetricsScanPipeline,
)

__all__ = ["AccuracyMetricsScanPipeline", "BiasMetricsScanPipeline"]
