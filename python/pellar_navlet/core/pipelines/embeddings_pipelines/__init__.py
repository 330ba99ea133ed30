"""The embeddings drift scan pipeline."""

from pellar_navlet.core.pipelines.embeddings_pipelines import identify_embeddings_drift_issues_pipeline  # noqa: F401
from pellar_navlet.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline import (
    EmbeddingsDriftScanPipeline,
)

__all__ = ["EmbeddingsDriftScanPipeline"]
