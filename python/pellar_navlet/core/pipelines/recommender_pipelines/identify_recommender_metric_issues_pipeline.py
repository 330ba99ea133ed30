"""The recommender metric scan pipeline."""

from pellar_navlet._native.core.pipelines.recommender_pipelines.identify_recommender_metric_issues_pipeline import (
    CalculateRecommenderAccuracyMetrics,
    RecommenderAccuracyMetricsScanPipeline,
    TestMetricIssue,
)

__all__ = ["CalculateRecommenderAccuracyMetrics", "RecommenderAccuracyMetricsScanPipeline", "TestMetricIssue"]
