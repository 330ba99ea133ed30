"""The accuracy and bias metric scan pipelines, their steps and the metric threshold test."""

from pellar_navlet._native.core.pipelines.identify_metric_issues_pipeline import (
    AccuracyMetricsScanPipeline,
    BiasMetricsScanPipeline,
    CalculateAccuracyMetrics,
    CalculateBiasMetrics,
    TestMetricIssue,
)

__all__ = [
    "TestMetricIssue",
    "CalculateAccuracyMetrics",
    "CalculateBiasMetrics",
    "AccuracyMetricsScanPipeline",
    "BiasMetricsScanPipeline",
]
