"""The root-cause pipelines of accuracy and bias metric issues."""

from pellar_navlet._native.core.pipelines.identify_metric_issues_rca_pipeline import (
    AbstractMetricsSegmentsStep,
    AccuracyMetricsSegmentsStep,
    BiasMetricsSegmentsStep,
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
)

__all__ = [
    "AbstractMetricsSegmentsStep",
    "AccuracyMetricsSegmentsStep",
    "BiasMetricsSegmentsStep",
    "IdentifyAccuracyMetricIssuesRCA",
    "IdentifyBiasMetricIssuesRCA",
]
