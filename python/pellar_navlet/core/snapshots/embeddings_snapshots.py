"""The snapshot kind of embeddings datasets."""

from pellar_navlet._native.core.snapshots.embeddings_snapshots import (
    AggregateIssuesType,
    IssuesType,
    ScanResult,
    SegmentsType,
    EmbeddingsSnapshot,
    EmbeddingsSnapshotManager,
    output_to_dataframe,
)

__all__ = [
    "AggregateIssuesType",
    "IssuesType",
    "ScanResult",
    "SegmentsType",
    "EmbeddingsSnapshot",
    "EmbeddingsSnapshotManager",
    "output_to_dataframe",
]
