"""The embeddings drift scan: the encodings metrics of two embeddings datasets and their test."""

from pellar_navlet._native.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline import (
    CalculateEmbeddingsDriftMetrics,
    EmbeddingsDriftScanPipeline,
    TestMetricIssue,
)

__all__ = ["CalculateEmbeddingsDriftMetrics", "TestMetricIssue", "EmbeddingsDriftScanPipeline"]
