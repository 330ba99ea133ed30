"""The snapshot of a dataset, a comparison dataset, a model and bias parameters, with its scans."""

from pellar_navlet._native.core.snapshots.snapshots import (
    AggregateIssuesType,
    IssuesType,
    ScanResult,
    SegmentsType,
    Snapshot,
    SnapshotManager,
    output_to_dataframe,
)

__all__ = [
    "AggregateIssuesType",
    "IssuesType",
    "ScanResult",
    "SegmentsType",
    "Snapshot",
    "SnapshotManager",
    "output_to_dataframe",
]
