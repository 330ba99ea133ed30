"""The snapshot kind of recommender datasets."""

from pellar_navlet._native.core.snapshots.recommender_snapshots import (
    AggregateIssuesType,
    IssuesType,
    ScanResult,
    SegmentsType,
    RecommenderSnapshot,
    RecommenderSnapshotManager,
    output_to_dataframe,
)

__all__ = [
    "AggregateIssuesType",
    "IssuesType",
    "ScanResult",
    "SegmentsType",
    "RecommenderSnapshot",
    "RecommenderSnapshotManager",
    "output_to_dataframe",
]
